/*
 * Looks up translated patterns in a mutex-guarded table, falling back to the English default, and
 * fills their %@ placeholders in order.
 */
#include "ui/controls/LocalizedText.h"

#include <QMutex>

namespace hv::ui::LocalizedText {
namespace {

QMutex gMutex;
std::map<QString, QString>& table() {
    static std::map<QString, QString> translations;
    return translations;
}

}  // namespace

QString text(const QString& key, const QString& englishDefault, const QString&) {
    QMutexLocker lock(&gMutex);
    auto it = table().find(key);
    // A key that is present with an empty translation yields the empty string, not the default.
    if (it != table().end()) return it->second;
    return englishDefault;
}

QString withProductName(const QString& key, const QString& englishDefault, const QString& name) {
    const QString pattern = text(key, englishDefault);
    // The name is repeated once per placeholder, so a translation may use it twice or not at all.
    return format(pattern, QStringList(pattern.count(QStringLiteral("%@")), name));
}

QString format(const QString& format, const QStringList& arguments) {
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        // "100%% of %@" with "disk" becomes "100% of disk". A placeholder without an argument
        // disappears, surplus arguments are ignored, and a lone % is copied as it stands.
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (format[i + 1] == '@') {
                if (next < arguments.size()) out += arguments[next++];
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

void setTranslations(std::map<QString, QString> translations) {
    QMutexLocker lock(&gMutex);
    // The whole table is replaced, so keys missing from the new map revert to their defaults.
    table() = std::move(translations);
}

}  // namespace hv::ui::LocalizedText
