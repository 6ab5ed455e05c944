#pragma once

#include <QFont>

namespace hv::ui {

// The font made `factor` times as large, whether it is sized in points or in pixels.
inline QFont scaledFont(QFont font, double factor) {
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0)
        font.setPixelSize(qRound(font.pixelSize() * factor));
    return font;
}

}  // namespace hv::ui
