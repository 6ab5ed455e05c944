/*
 * Keeps a widget's background colour in a dynamic property and mirrors it in the palette, so that
 * both Qt's own fill and custom painting can use it.
 */
#include "ui/controls/BackgroundColor.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace hv::ui {
namespace {
constexpr const char* kProperty = "hvBackgroundColor";
}

void setBackgroundColor(QWidget* widget, std::optional<QColor> color) {
    if (!widget) return;
    // With the widget as context object, Qt drops the queued call if the widget is deleted first.
    QMetaObject::invokeMethod(
        widget, [widget, color] { applyBackgroundColor(widget, color); }, Qt::QueuedConnection);
}

void applyBackgroundColor(QWidget* widget, std::optional<QColor> color) {
    // An invalid QVariant removes the dynamic property, which backgroundColor() then reports as no
    // colour.
    widget->setProperty(kProperty, color ? QVariant(*color) : QVariant());
    QPalette palette = widget->palette();
    if (color) palette.setColor(QPalette::Window, *color);
    widget->setPalette(palette);
    // Widgets of our own paint the colour in their paint event; others let Qt fill it.
    if (!widget->property("hvPaintsBackground").toBool()) widget->setAutoFillBackground(color.has_value());
    widget->update();
}

std::optional<QColor> backgroundColor(const QWidget* widget) {
    const QVariant value = widget->property(kProperty);
    if (!value.isValid()) return std::nullopt;
    return value.value<QColor>();
}

}  // namespace hv::ui
