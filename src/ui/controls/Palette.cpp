/*
 * Defines the colour constants through two macros: one makes a function that owns its colour, the
 * other a function that forwards to another constant. Nothing is built at program start, so
 * constants may refer to each other in any order. A small helper at the end converts hex values.
 */
#include "ui/controls/Palette.h"

namespace hv::ui {
namespace {

// Components are fractions from 0 to 1: srgb(1, 0.8, 0) gives 255, 204, 0 in 8-bit terms.
QColor srgb(double r, double g, double b) {
    return QColor::fromRgbF(float(r), float(g), float(b));
}

}  // namespace

// The function-local static is what gives the single, thread-safe construction, and it makes the
// returned reference valid for later reads.
#define HV_COLOR(scope, name, value)      \
    const QColor& scope::name() {         \
        static const QColor color(value); \
        return color;                     \
    }
// Holds no colour of its own, so changing the other constant changes this one too. The target may
// be defined further down, as surface is for the popover gradients, because the header already
// declares it.
#define HV_SAME(scope, name, other) \
    const QColor& scope::name() {   \
        return other();             \
    }

// A new constant also needs its declaration in the header, in the same namespace; a qualified
// definition does not compile without one.
HV_COLOR(HalvaneColor, yellow, srgb(1, 0.8, 0))
HV_COLOR(HalvaneColor, lightYellow, srgb(1, 0.9, 0.36))
HV_COLOR(HalvaneColor, amber, srgb(0.98, 0.71, 0))
HV_COLOR(HalvaneColor, orangeRed, srgb(0.89, 0.31, 0.16))
HV_COLOR(HalvaneColor, salmon, srgb(0.89, 0.45, 0.33))
HV_COLOR(HalvaneColor, red, srgb(0.8, 0.19, 0.1))
HV_COLOR(HalvaneColor, raspberry, srgb(0.75, 0.16, 0.4))
HV_COLOR(HalvaneColor, pink, srgb(0.85, 0.34, 0.52))
HV_COLOR(HalvaneColor, wine, srgb(0.59, 0.14, 0.33))
HV_COLOR(HalvaneColor, purple, srgb(0.52, 0.3, 0.69))
HV_COLOR(HalvaneColor, lavender, srgb(0.61, 0.44, 0.75))
HV_COLOR(HalvaneColor, darkPurple, srgb(0.42, 0.25, 0.57))
HV_COLOR(HalvaneColor, blue, srgb(0.19, 0.35, 0.62))
HV_COLOR(HalvaneColor, steelBlue, srgb(0.36, 0.5, 0.75))
HV_COLOR(HalvaneColor, navy, srgb(0.07, 0.25, 0.51))
HV_COLOR(HalvaneColor, cyan, srgb(0, 0.62, 0.87))
HV_COLOR(HalvaneColor, skyBlue, srgb(0.35, 0.73, 0.92))
HV_COLOR(HalvaneColor, ocean, srgb(0, 0.53, 0.77))
HV_COLOR(HalvaneColor, green, srgb(0.53, 0.71, 0.22))
HV_COLOR(HalvaneColor, lightGreen, srgb(0.68, 0.8, 0.34))
HV_COLOR(HalvaneColor, darkGreen, srgb(0.42, 0.62, 0.2))
HV_COLOR(HalvaneColor, white, QColor(255, 255, 255))
HV_COLOR(HalvaneColor, silver, srgb(0.71, 0.71, 0.71))
HV_COLOR(HalvaneColor, charcoal, srgb(0.15, 0.15, 0.15))
HV_COLOR(HalvaneColor, graphite, srgb(0.2, 0.2, 0.2))
HV_COLOR(HalvaneColor, midnight, QColor(36, 37, 52))
HV_COLOR(HalvaneColor, slate, QColor(111, 111, 128))

HV_COLOR(Colors::Background, windowBackground, QColor(29, 30, 41))
HV_COLOR(Colors::Background, sidebarBackground, QColor(42, 43, 54))
HV_COLOR(Colors::Unnamed, separator, QColor(67, 67, 81))
HV_COLOR(Colors::Text, primaryText, QColor(Qt::white))
HV_COLOR(Colors::Text, secondaryText, QColor(136, 136, 152))
HV_COLOR(Colors::Text, errorText, QColor(228, 80, 42))
HV_COLOR(Colors::Background, panelBackground, QColor(46, 47, 60))
HV_COLOR(Colors::Text, yellowButtonText, QColor(53, 54, 67))
HV_COLOR(Colors::Background, disabledButtonBackground, QColor(59, 59, 72))
HV_COLOR(Colors::Text, disabledButtonText, QColor(119, 119, 129))
HV_SAME(Colors::Unnamed, accent, HalvaneColor::yellow)
HV_SAME(Colors::Background, popoverGradientEnd, Colors::surface)
HV_SAME(Colors::Background, popoverGradientStart, Colors::surface)
HV_SAME(Colors::Background, detachedWindowBackground, HalvaneColor::charcoal)
HV_COLOR(Colors::Unnamed, white, QColor(Qt::white))
HV_SAME(Colors::Text, clearButtonText, HalvaneColor::yellow)
HV_COLOR(Colors::Unnamed, green, QColor(134, 181, 56))
HV_SAME(Colors::Unnamed, infoButtonPrimary, HalvaneColor::yellow)
HV_SAME(Colors::Unnamed, infoButtonSecondary, HalvaneColor::midnight)
HV_COLOR(Colors::Background, surface, QColor(43, 43, 64))
HV_SAME(Colors::Unnamed, highlight, HalvaneColor::yellow)
HV_COLOR(Colors::Text, serverFullText, QColor(50, 50, 50))

QColor colorFromHex(unsigned hexValue, double alpha) {
    // Each shift and mask takes one byte: 0xFFCC00 gives 255, 204 and 0. Bits above the lowest 24
    // are dropped and not read as alpha.
    QColor color((hexValue >> 16) & 0xff, (hexValue >> 8) & 0xff, hexValue & 0xff);
    // Opacity comes only from the second argument, from 0 (clear) to 1 (opaque).
    color.setAlphaF(float(alpha));
    return color;
}

}  // namespace hv::ui
