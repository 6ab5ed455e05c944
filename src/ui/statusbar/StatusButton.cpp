/*
 * Turns a press on the tray icon, or on a button in a small window, into one `pressed()` signal,
 * and gives a screen rectangle to open something against. Both variants drop presses while
 * `enabled_` is false. The tray variant also remembers where the pointer was, because its
 * `anchor()` may have no icon geometry to return; the window variant measures its button instead.
 */
#include "ui/statusbar/StatusButton.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

#include "ui/controls/Palette.h"

namespace hv::ui {

TrayStatusButton::TrayStatusButton(QObject* parent)
    : StatusButton(parent), tray_(std::make_unique<QSystemTrayIcon>()) {
    tray_->setToolTip(QStringLiteral("Halvane VPN"));
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Single and double clicks both count as a press; other reasons, such as the context menu,
        // are ignored.
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
        // Stored before the signal goes out, since a directly connected handler may call
        // `anchor()` during the emission.
        pressedAt_ = QRect(QCursor::pos(), QSize(1, 1));
        if (enabled_) emit pressed();
    });
}

TrayStatusButton::~TrayStatusButton() = default;

void TrayStatusButton::setImage(const QIcon& image, const QString& name) {
    imageName_ = name;
    tray_->setIcon(image);
    // The icon becomes visible with its first image, so a tray button stays hidden until
    // `setImage` is called.
    if (!tray_->isVisible()) tray_->show();
}

QRect TrayStatusButton::anchor() const {
    const QRect icon = tray_->geometry();
    if (icon.isValid() && !icon.isEmpty()) return icon;
    // Before any press `pressedAt_` is a default, invalid QRect, so the current pointer position
    // stands in as a 1x1 rectangle.
    return pressedAt_.isValid() ? pressedAt_ : QRect(QCursor::pos(), QSize(1, 1));
}

WindowStatusButton::WindowStatusButton(QObject* parent)
    : StatusButton(parent),
      window_(std::make_unique<QWidget>(nullptr, Qt::Window)),
      image_(new QLabel(window_.get())),
      button_(new QPushButton(QStringLiteral("Open Halvane VPN"), window_.get())) {
    window_->setObjectName(QStringLiteral("HVTrayFallback"));
    window_->setWindowTitle(QStringLiteral("Halvane VPN"));
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Colors::windowBackground());
    palette.setColor(QPalette::WindowText, Colors::primaryText());
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(window_.get());
    row->setContentsMargins(12, 10, 12, 10);
    row->addWidget(image_);
    row->addWidget(button_, 1);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (enabled_) emit pressed();
    });
}

WindowStatusButton::~WindowStatusButton() = default;

void WindowStatusButton::setEnabled(bool enabled) {
    StatusButton::setEnabled(enabled);
    button_->setEnabled(enabled);
}

void WindowStatusButton::setImage(const QIcon& image, const QString& name) {
    imageName_ = name;
    image_->setPixmap(image.pixmap(24, 24));
    window_->setWindowIcon(image);
}

QRect WindowStatusButton::anchor() const {
    return QRect(button_->mapToGlobal(QPoint(0, 0)), button_->size());
}

}  // namespace hv::ui
