#include "ui/main/MainSmallViews.h"

#include <QPainter>
#include <algorithm>

#include "api/core/API.h"
#include "shell/AppDelegate.h"
#include "log/Log.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

namespace {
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
    const double inset = borderWidth / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius(),
                            cornerRadius());
}

LeftSideBackgroundView::LeftSideBackgroundView(QWidget* parent) : BaseView(parent) {
    setup();
}

void LeftSideBackgroundView::setup() {
    QColor color = Colors::sidebarBackground();
    color.setAlphaF(0.7);
    applyBackgroundColor(this, color);
}

DetachedWindowController::DetachedWindowController(QWidget* parent) : QWidget(parent, Qt::Window) {
    HV_LOG_VERBOSE("windowDidLoad()");
    setWindowTitle(QStringLiteral("Halvane"));
}

void DetachedWindowController::closeEvent(QCloseEvent* event) {
    HV_LOG_VERBOSE("close()");
    QWidget::closeEvent(event);
}

void setAttributedTitle(QAbstractButton& button, const QString& text, const QColor& color,
                        Qt::Alignment alignment, double fontSize, QFont::Weight weight) {
    QFont font = button.font();
    font.setPointSizeF(fontSize);
    font.setWeight(weight);
    button.setFont(font);
    button.setText(text);
    const char* align = alignment & Qt::AlignRight ? "right" : alignment & Qt::AlignLeft ? "left" : "center";
    button.setStyleSheet(QStringLiteral("QAbstractButton { color: %1; text-align: %2; border: none; }")
                             .arg(color.name(QColor::HexArgb), QString::fromLatin1(align)));
}

void ReturnToLoginCommand::run() {
    HV_LOG_VERBOSE("run()");
    if (context_.delegate) context_.delegate->performLogout();
}

bool shouldHideReferAFriend(const api::API& api) {
    const auto user = api.user();
    return user && user->isFree();
}

}  // namespace hv::ui
