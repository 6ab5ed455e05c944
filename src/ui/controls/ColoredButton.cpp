/*
 * Fills the button's whole area with one colour and then lets QPushButton draw its content on top.
 * The setters store a value and ask for a repaint; the paint handler reads the colour and the
 * corner radius afresh.
 */
#include "ui/controls/ColoredButton.h"

#include <QPainter>
#include <QPainterPath>
#include <string>

#include "log/Log.h"
#include "log/LogScrubber.h"

namespace hv::ui {

ColoredButton::ColoredButton(QWidget* parent) : QPushButton(parent) {
    // A flat button at rest draws no panel of its own, which would cover the fill.
    setFlat(true);
}

void ColoredButton::setButtonColor(const QColor& color) {
    buttonColor_ = color;
    const std::string line = "Setting button color to: " + color.name(QColor::HexArgb).toStdString() +
                             " with opacity: " + std::to_string(color.alphaF());
    HV_LOG_DEBUG(obfuscateSensitiveData(line));
    update();
}

void ColoredButton::paintEvent(QPaintEvent* event) {
    {
        // This painter must end with the block, because the base handler opens its own on the same
        // widget.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), fillCornerRadius(), fillCornerRadius());
        painter.fillPath(shape, buttonColor_);
    }
    QPushButton::paintEvent(event);
}

void RoundedButton::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

}  // namespace hv::ui
