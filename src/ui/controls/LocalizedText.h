#pragma once

#include <QString>
#include <QStringList>
#include <map>

namespace hv::ui {

// Visible texts by key with an English default. A text that names the product holds "%@", filled with the
// product name; "%%" stands for a single "%".
namespace LocalizedText {

inline const QString productName = QStringLiteral("Halvane");
inline const QString productFullName = QStringLiteral("Halvane VPN");

// The text for the key in the loaded translation, else the English default (an empty one gives empty text).
// The comment is for translators.
QString text(const QString& key, const QString& englishDefault, const QString& comment = {});
// The same text with every "%@" filled with `name` (the product name unless given).
QString withProductName(const QString& key, const QString& englishDefault, const QString& name = productName);
// Fills each "%@" in turn with the next argument and turns "%%" into "%".
QString format(const QString& format, const QStringList& arguments);
// Replaces the translation table (key -> text); an empty table means English.
void setTranslations(std::map<QString, QString> table);

}  // namespace LocalizedText

// Short form used by the screens.
inline QString L(const QString& key, const QString& englishDefault, const QString& comment = {}) {
    return LocalizedText::text(key, englishDefault, comment);
}

}  // namespace hv::ui
