/*
 * Lays out and paints a two-part pill. updateLayers() turns the titles, fontSize and the stored
 * outer frame into rectangles, and paintEvent draws from those without measuring the layout again.
 * The title setters refresh the layout themselves, but fontSize is a plain field, so
 * updateLayers() has to be called after changing it.
 */
#include "ui/controls/InfoButton.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "ui/controls/Palette.h"

namespace hv::ui {

InfoButton::InfoButton(QWidget* parent, QSize size)
    : QWidget(parent),
      primaryColor(Colors::infoButtonPrimary()),
      secondaryColor(Colors::infoButtonSecondary()) {
    resize(size);
    setupLayers();
}

void InfoButton::setTitle(std::optional<QString> title) {
    title_ = std::move(title);
    updateLayers();
}

void InfoButton::setActionTitle(std::optional<QString> actionTitle) {
    actionTitle_ = std::move(actionTitle);
    updateLayers();
}

QFont InfoButton::textFont() const {
    QFont f = font();
    f.setPixelSize(int(fontSize));
    return f;
}

// A later resize does not alter the pill until this is called again.
void InfoButton::setupLayers() {
    // The outer pill keeps the size the control had at set-up.
    background_ = QRectF(QPointF(0, 0), QSizeF(size()));
    updateLayers();
}

void InfoButton::updateLayers() {
    const QRectF b = background_;
    const double f = fontSize;
    shownAction_ = actionTitle_ ? actionTitle_->toUpper() : QString();
    // Without an action title the width is 0, yet the action pill still takes 2 * f, 22 at the
    // default size.
    const double w = actionTitle_ ? std::ceil(QFontMetricsF(textFont()).horizontalAdvance(shownAction_)) : 0;
    // For a 260 by 28 pill, f = 11 and w = 40: a is 62 and h is 24, so the action pill starts at x
    // = 196, y = 2. The title starts at x = 11 and is 176 wide, ending 9 before it.
    const double a = 2 * f + w;
    const double h = b.height() - 4;
    action_ = QRectF(b.width() - a - 2, std::round((b.height() - h) / 2), a, h);
    actionText_ = QRectF(f, std::round((h - (f + 4)) / 2), a - 2 * f, f + 4);
    titleText_ = QRectF(b.x() + f, std::round((b.height() - (f + 4)) / 2), b.width() - (a + 2 * f), f + 4);
    update();
}

void InfoButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(primaryColor);
    painter.drawRoundedRect(background_, background_.height() / 2, background_.height() / 2);
    painter.setBrush(secondaryColor);
    painter.drawRoundedRect(action_, action_.height() / 2, action_.height() / 2);
    painter.setFont(textFont());
    painter.setPen(primaryColor);
    // actionText_ is relative to the action pill, so it is shifted by that pill's corner.
    painter.drawText(actionText_.translated(action_.topLeft()), Qt::AlignLeft | Qt::AlignVCenter,
                     shownAction_);
    painter.setPen(secondaryColor);
    const QString title = title_.value_or(QString());
    painter.drawText(titleText_, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(textFont()).elidedText(title, Qt::ElideRight, titleText_.width()));
}

void InfoButton::mousePressEvent(QMouseEvent* event) {
    // Accepting keeps presses of other buttons from reaching the parent too.
    event->accept();
    if (event->button() == Qt::LeftButton) emit clicked();
}

}  // namespace hv::ui
