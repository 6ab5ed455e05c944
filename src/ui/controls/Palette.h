#pragma once

#include <QColor>

// The application's colours, built in code. Each constant is made once on first read (thread-safe) and the
// same object is returned on every read; a constant that is "the same as" another returns that very object.
namespace hv::ui {

namespace HalvaneColor {
const QColor& yellow();
const QColor& lightYellow();
const QColor& amber();
const QColor& orangeRed();
const QColor& salmon();
const QColor& red();
const QColor& raspberry();
const QColor& pink();
const QColor& wine();
const QColor& purple();
const QColor& lavender();
const QColor& darkPurple();
const QColor& blue();
const QColor& steelBlue();
const QColor& navy();
const QColor& cyan();
const QColor& skyBlue();
const QColor& ocean();
const QColor& green();
const QColor& lightGreen();
const QColor& darkGreen();
const QColor& white();
const QColor& silver();
const QColor& charcoal();
const QColor& graphite();
const QColor& midnight();
const QColor& slate();
}  // namespace HalvaneColor

namespace Colors {
namespace Background {
const QColor& windowBackground();
const QColor& sidebarBackground();
const QColor& panelBackground();
const QColor& disabledButtonBackground();
const QColor& popoverGradientEnd();
const QColor& popoverGradientStart();
const QColor& detachedWindowBackground();
const QColor& surface();
}  // namespace Background
namespace Text {
const QColor& primaryText();
const QColor& secondaryText();
const QColor& errorText();
const QColor& yellowButtonText();
const QColor& disabledButtonText();
const QColor& clearButtonText();
const QColor& serverFullText();
}  // namespace Text
namespace Unnamed {
const QColor& separator();
const QColor& accent();
const QColor& white();
const QColor& green();
const QColor& infoButtonPrimary();
const QColor& infoButtonSecondary();
const QColor& highlight();
}  // namespace Unnamed
using namespace Background;
using namespace Text;
using namespace Unnamed;
}  // namespace Colors

// A colour from a 24-bit 0xRRGGBB value.
QColor colorFromHex(unsigned hexValue, double alpha = 1);

}  // namespace hv::ui
