/*
 * Paints a stored background colour as a rounded rectangle, for BaseView and for other widgets
 * through paintBackground().
 */
#include "ui/controls/BaseView.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/controls/BackgroundColor.h"

namespace hv::ui {

BaseView::BaseView(QWidget* parent) : QWidget(parent) {
    // Tells applyBackgroundColor() to leave Qt's auto fill alone, which would also colour the
    // corners outside the rounded shape.
    setProperty("hvPaintsBackground", true);
}

void BaseView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

void BaseView::paintEvent(QPaintEvent*) {
    paintBackground(*this, cornerRadius_);
}

void paintBackground(QWidget& widget, double cornerRadius) {
    const auto color = backgroundColor(&widget);
    if (!color || color->alpha() == 0) return;
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing, cornerRadius > 0);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget.rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, *color);
}

}  // namespace hv::ui
