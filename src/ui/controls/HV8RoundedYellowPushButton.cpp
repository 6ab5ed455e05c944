/*
 * Paints a centred title over a fill, with both colours derived from state_. The setters store the
 * new value and go through updateColoring(), which hands the fill to setBackgroundColor() and
 * schedules a repaint; the title colour is worked out afresh in paintEvent.
 */
#include "ui/controls/HV8RoundedYellowPushButton.h"

#include <QPainter>

#include "ui/controls/BackgroundColor.h"
#include "ui/controls/BaseView.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

HV8RoundedYellowPushButton::HV8RoundedYellowPushButton(QWidget* parent) : QAbstractButton(parent) {
    setProperty("hvPaintsBackground", true);
    updateColoring();
}

void HV8RoundedYellowPushButton::setState(int state) {
    state_ = state;
    updateColoring();
}

void HV8RoundedYellowPushButton::setTitle(const QString& title) {
    setText(title);
    updateColoring();
}

QColor HV8RoundedYellowPushButton::fillColor() const {
    // The comparison is with on alone, so mixed or an out-of-range number given to setState()
    // looks like off.
    return state_ == on ? Colors::accent() : QColor(Qt::transparent);
}

QColor HV8RoundedYellowPushButton::titleColor() const {
    return state_ == on ? Colors::yellowButtonText() : Colors::primaryText();
}

void HV8RoundedYellowPushButton::updateColoring() {
    setBackgroundColor(this, fillColor());
    update();
}

QSize HV8RoundedYellowPushButton::sizeHint() const {
    const QSize text = fontMetrics().size(Qt::TextSingleLine, title());
    // A 60 by 15 text gives 84 by 28, since 15 + 10 stays below the minimum height.
    return {text.width() + 24, std::max(28, text.height() + 10)};
}

void HV8RoundedYellowPushButton::paintEvent(QPaintEvent*) {
    paintBackground(*this, 6);
    QPainter painter(this);
    painter.setPen(titleColor());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, title());
}

}  // namespace hv::ui
