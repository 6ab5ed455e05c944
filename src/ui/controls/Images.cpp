/*
 * Looks a name up first among the compiled-in SVG resources and then, for two-letter names, in a
 * flags directory that can be changed at run time under a mutex.
 */
#include "ui/controls/Images.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>

namespace hv::ui::Images {
namespace {

QMutex gMutex;
QString gFlagsDirectory = QStringLiteral("/usr/share/iso-flags-svg/country-4x3");

}  // namespace

QString flagsDirectory() {
    QMutexLocker lock(&gMutex);
    return gFlagsDirectory;
}

void setFlagsDirectory(const QString& directory) {
    QMutexLocker lock(&gMutex);
    gFlagsDirectory = directory;
}

QIcon named(const QString& name) {
    const QString own = QStringLiteral(":/hv/images/%1.svg").arg(name);
    if (QFile::exists(own)) return QIcon(own);
    static const QRegularExpression countryCode(QStringLiteral("^[A-Za-z]{2}$"));
    // The pattern keeps path characters out of the file name; "DE" becomes de.svg.
    if (countryCode.match(name).hasMatch()) {
        const QString flag = flagsDirectory() + "/" + name.toLower() + ".svg";
        if (QFile::exists(flag)) return QIcon(flag);
    }
    return {};
}

}  // namespace hv::ui::Images
