/*
 * Paints the two badge backgrounds, tints the sidebar and carries out the logout command. Both
 * badges ask one helper for the radius at each paint, so their corners follow a resize.
 */
#include "ui/main/MainSmallViews.h"

#include <QPainter>
#include <algorithm>

#include "log/Log.h"
#include "shell/AppDelegate.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

namespace {
// Dividing by 3.0 keeps the fraction: a 40 by 20 view gets 20 / 3.0, about 6.67.
double badgeRadius(const QWidget& view) {
    return std::min(view.width(), view.height()) / 3.0;
}
}  // namespace

double FullBadgeBaseView::cornerRadius() const {
    return badgeRadius(*this);
}

void FullBadgeBaseView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), cornerRadius(), cornerRadius());
}

double FullBadgeView::cornerRadius() const {
    return badgeRadius(*this);
}

void FullBadgeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Colors::highlight(), borderWidth));
    painter.setBrush(Colors::highlight());
    // A pen is centred on its outline, so half its width, here 1, comes off each side to keep the
    // border inside the widget.
    const double inset = borderWidth / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius(),
                            cornerRadius());
}

LeftSideBackgroundView::LeftSideBackgroundView(QWidget* parent) : BaseView(parent) {
    // Called from here because a virtual call in the BaseView constructor could not reach this
    // override.
    setup();
}

void LeftSideBackgroundView::setup() {
    QColor color = Colors::sidebarBackground();
    color.setAlphaF(0.7);
    applyBackgroundColor(this, color);
}

void ReturnToLoginCommand::run() {
    HV_LOG_VERBOSE("run()");
    if (context_.delegate) context_.delegate->performLogout();
}

}  // namespace hv::ui
