#pragma once

#include <QColor>
#include <optional>

class QWidget;

namespace hv::ui {

// Sets a widget's background colour on the next turn of the Qt event loop, so it may be called from any
// thread and during layout; no colour clears it. Our controls paint it themselves (with their corner radius).
void setBackgroundColor(QWidget* widget, std::optional<QColor> color);
// The same, at once (GUI thread only).
void applyBackgroundColor(QWidget* widget, std::optional<QColor> color);
// The colour last applied, if any.
std::optional<QColor> backgroundColor(const QWidget* widget);

}  // namespace hv::ui
