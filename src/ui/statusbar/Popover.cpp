#include "ui/statusbar/Popover.h"

#include <malloc.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "ui/controls/Palette.h"

namespace hv::ui {

void PopoverBackgroundView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!painter.isActive()) return;
    // -45 degrees: from the top-left corner towards the bottom-right one.
    const QRectF bounds = rect();
    const double half = std::max(bounds.width(), bounds.height()) / 2;
    const QPointF centre = bounds.center();
    const double step = half * std::cos(M_PI / 4);
    QLinearGradient gradient(centre - QPointF(step, step), centre + QPointF(step, step));
    gradient.setColorAt(0, Colors::popoverGradientStart());
    gradient.setColorAt(1, Colors::popoverGradientEnd());
    painter.fillRect(bounds, gradient);
}

Popover::Popover(Delegate* delegate)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      delegate_(delegate),
      background_(new PopoverBackgroundView(this)) {
    setObjectName(QStringLiteral("HVPopover"));
    setWindowTitle(QStringLiteral("Halvane VPN"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Colors::primaryText());
    palette.setColor(QPalette::Text, Colors::primaryText());
    setPalette(palette);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background_);
    auto* inner = new QVBoxLayout(background_);
    inner->setContentsMargins(0, 0, 0, 0);
}

void Popover::setContentViewController(QWidget* content) {
    if (content_ == content) return;
    if (content_) {
        content_->hide();
        // Emptied as it closes: the screen's widgets, models and images (and what start-up left behind) go
        // back to the system once freed, rather than waiting in the allocator for the next opening, which
        // may be hours away.
        if (!content)
            QObject::connect(content_, &QObject::destroyed,
                             [] { QTimer::singleShot(0, [] { ::malloc_trim(0); }); });
        content_->deleteLater();
    }
    content_ = content;
    if (!content) return;
    background_->layout()->addWidget(content);
    content->show();
}

QRect Popover::placement(const QRect& anchor, const QSize& size, const QRect& screen) {
    int x = anchor.x() + anchor.width() / 2 - size.width() / 2;
    int y = anchor.bottom() + 1;
    if (y + size.height() > screen.bottom() + 1 && anchor.top() - size.height() >= screen.top())
        y = anchor.top() - size.height();
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {QPoint(x, y), size};
}

void Popover::showRelativeTo(const QRect& anchor) {
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // A screen sized by resize() (no layout hint) keeps that size.
    QSize size = sizeHint().expandedTo(minimumSizeHint());
    if (content_) size = size.expandedTo(content_->size());
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    setGeometry(placement(anchor, size, area));
    shown_ = true;
    show();
}

void Popover::performClose() {
    if (!shown_) return;
    if (delegate_ && !delegate_->popoverShouldClose(*this)) return;
    closePopover();
}

void Popover::closePopover() {
    if (!shown_) return;
    shown_ = false;
    hide();
    if (delegate_) delegate_->popoverDidClose(*this);
    // Closed, it gives up its native window and with it the backing store (a shared-memory image of the
    // popover's size, kept by a hidden window for good); the next showing makes both anew.
    QTimer::singleShot(0, this, [this] {
        if (!shown_ && !isVisible()) destroy();
    });
}

bool Popover::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && shown_ && behavior_ == Behavior::transient)
        performClose();
    return QWidget::event(event);
}

void Popover::closeEvent(QCloseEvent* event) {
    // A window manager's close goes the way of a click outside.
    event->ignore();
    performClose();
}

}  // namespace hv::ui
