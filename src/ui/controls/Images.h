#pragma once

#include <QIcon>
#include <QString>

namespace hv::ui {

// Images by name: our own SVG artwork under the controls' images/ folder (compiled in), and country flags by
// their two-letter code from Debian's iso-flags-svg.
namespace Images {

inline const QString giftbox = QStringLiteral("ic_giftbox");
inline const QString errorOutlineYellow = QStringLiteral("ic_error_outline_yellow");
inline const QString chevronLeftWhite = QStringLiteral("ic_chevron_left_white");

// The image of that name; a null icon when there is none.
QIcon named(const QString& name);
// Where flags are read from; tests may point it elsewhere.
QString flagsDirectory();
void setFlagsDirectory(const QString& directory);

}  // namespace Images
}  // namespace hv::ui
