/*
 * Draws a combo box by letting the current style render it into a transparent off-screen image,
 * then mapping pixel brightness onto a ramp between two palette colours. paintEvent builds that
 * image at the device's pixel density, and falseColor returns the re-coloured copy that goes on
 * the widget.
 */
#include "ui/controls/HV8PopUpButton.h"

#include <QPainter>
#include <QStyleOptionComboBox>
#include <cmath>

#include "ui/controls/Palette.h"

namespace hv::ui {

QImage falseColor(const QImage& source, const QColor& c0, const QColor& c1) {
    // Unpremultiplied pixels are needed here: in premultiplied form a half-transparent white reads
    // as mid grey and would get the wrong blend.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const double lum = (0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p)) / 255.0;
            // Linear blend per channel: a = 200, b = 100 and lum = 0.25 give 175.
            auto mix = [lum](int a, int b) { return int(std::lround(a + (b - a) * lum)); };
            line[x] = qRgba(mix(c0.red(), c1.red()), mix(c0.green(), c1.green()), mix(c0.blue(), c1.blue()),
                            qAlpha(p));
        }
    }
    // Without the matching ratio a 2x image would be drawn at twice its logical size.
    image.setDevicePixelRatio(source.devicePixelRatio());
    return image;
}

HV8PopUpButton::HV8PopUpButton(QWidget* parent) : QComboBox(parent) {}

void HV8PopUpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double dpr = painter.device()->devicePixelRatioF();
    // The standard look is drawn off screen first, then re-coloured.
    QImage standard(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    standard.setDevicePixelRatio(dpr);
    standard.fill(Qt::transparent);
    {
        QPainter offscreen(&standard);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        style()->drawComplexControl(QStyle::CC_ComboBox, &option, &offscreen, this);
        style()->drawControl(QStyle::CE_ComboBoxLabel, &option, &offscreen, this);
    }
    painter.drawImage(QPointF(0, 0), falseColor(standard, Colors::primaryText(), Colors::separator()));
}

}  // namespace hv::ui
