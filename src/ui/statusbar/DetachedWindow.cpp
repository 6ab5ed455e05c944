/*
 * Runs the detached window: a menu on the left, one screen on the right, and the placing and
 * closing of the window. An item picked in the menu, requested by code or asked for by a screen
 * ends in showRightContent(), which finds or makes the screen, hands it its data and gives it to
 * the right container. `selectItem` remembers the latest item so that the next appearance can
 * restore it. Screens are cached by key and reused while the window lives.
 */
#include "ui/statusbar/DetachedWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include "log/Log.h"
#include "shell/Locations.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

AdvancedRightContainerViewController::AdvancedRightContainerViewController(QWidget* parent)
    : QWidget(parent), stackView_(new QVBoxLayout(this)) {
    stackView_->setContentsMargins(0, 0, 0, 0);
}

// Null hides the present screen and leaves the container empty. The screen that is already shown
// is not hidden in between, so it gets no new show event.
void AdvancedRightContainerViewController::showViewController(QWidget* controller) {
    if (shown_ && shown_ != controller) {
        // Taken off the view but kept as a child: the window's screen cache owns it until the window goes.
        stackView_->removeWidget(shown_);
        shown_->hide();
    }
    shown_ = controller;
    if (!controller) return;
    // A change of parent hides a widget, so show() has to come after it.
    controller->setParent(this);
    stackView_->addWidget(controller);
    controller->show();
}

// The splitter is the direct parent because its addWidget() adopts the container. Under any other
// parent the cast gives null and the request is dropped.
void AdvancedRightContainerViewController::showCitySelection(std::shared_ptr<LocationCountry> country) {
    if (auto* split = qobject_cast<DetachedSplitViewController*>(parentWidget()))
        split->showCitySelection(std::move(country));
}

void AdvancedRightContainerViewController::showCountrySelection() {
    if (auto* split = qobject_cast<DetachedSplitViewController*>(parentWidget()))
        split->showCountrySelection();
}

DetachedSplitViewController::DetachedSplitViewController(ContentMaker makeContent,
                                                         LeftMenueViewController::Hooks menuHooks,
                                                         NotificationCenter& notifications, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent),
      makeContent_(std::move(makeContent)),
      side_(new LeftMenueViewController(std::move(menuHooks), this)),
      content_(new AdvancedRightContainerViewController(this)) {
    setObjectName(QStringLiteral("DetachedSplitView"));
    setChildrenCollapsible(false);
    setHandleWidth(1);
    addWidget(side_);
    addWidget(content_);
    side_->setMinimumWidth(200);
    // The indexes follow the addWidget() calls: the menu keeps its width when the window grows,
    // and the content takes the extra.
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    setSizes({220, 782});
    side_->contextSelectionDelegate = this;
    QPointer<DetachedSplitViewController> self(this);
    logoutObservation_ = notifications.addObserver("UserDidLogout", [self](const Notification&) {
        if (!self) return;
        // Widgets may be touched on their own thread only, so a notification from another thread
        // queues the close to the splitter's event loop.
        if (QThread::currentThread() == self->thread())
            self->close();
        else
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self) self->close();
                },
                Qt::QueuedConnection);
    });
}

void DetachedSplitViewController::showEvent(QShowEvent* event) {
    QSplitter::showEvent(event);
    // Just the item is remembered, not its object, so the restored screen is handed an empty one.
    if (selectItem) showRightContent(*selectItem, {});
    side_->contextSelectionDelegate = this;
    side_->initialSelection = selectItem;
    applyBackgroundColor(this, Colors::windowBackground());
}

// Hides QWidget::close(), so a call on the splitter closes the whole top-level window and not just
// the splitter.
void DetachedSplitViewController::close() {
    if (QWidget* top = window()) top->close();
}

// For choices made outside the menu, whose selection is therefore moved along. didChangeContext()
// is the menu's own report and leaves the selection alone.
void DetachedSplitViewController::showContent(ContextItemIdentifier item, const std::any& object) {
    selectItem = item;
    side_->selectItem(item);
    showRightContent(item, object);
}

void DetachedSplitViewController::didChangeContext(ContextItemIdentifier item) {
    selectItem = item;
    showRightContent(item, {});
}

void DetachedSplitViewController::showCitySelection(std::shared_ptr<LocationCountry> country) {
    // The receiving screen has to cast the object to exactly std::shared_ptr<LocationCountry>, the
    // type stored here.
    showContent(ContextItemIdentifier::cityList, std::any(std::move(country)));
}

void DetachedSplitViewController::showCountrySelection() {
    showContent(ContextItemIdentifier::countryList, {});
}

void DetachedSplitViewController::showRightContent(ContextItemIdentifier item, const std::any& object) {
    const ContextItemScreen screen = screenOf(item);
    if (screen.isEmpty()) return;
    const std::string key = screen.key();
    HV_LOG_DEBUG("showRightContent with identifier: " + key);
    QWidget* controller = nullptr;
    // An entry whose pointer is null counts as missing and is filled again below.
    if (auto cached = cache_.find(key); cached != cache_.end() && cached->second) {
        controller = cached->second;
    } else {
        controller = makeContent_ ? makeContent_(item, content_) : nullptr;
        // A failed attempt is not cached, so the next request tries again; until then the present
        // screen stays on view.
        if (!controller) return;
        cache_[key] = controller;
    }
    // The object first: a screen that fetches as it appears fetches for the object it was handed, not for
    // the one of its last showing.
    if (auto* right = dynamic_cast<AdvancedRightViewController*>(controller)) right->setData(object);
    content_->showViewController(controller);
}

// Reaches the screen on view alone; cached screens that are hidden are not told about moves.
void DetachedSplitViewController::windowWillMove() {
    if (auto* right = dynamic_cast<AdvancedRightViewController*>(content_->shownController()))
        right->windowWillMove();
}

void DetachedSplitViewController::windowDidMove() {
    if (auto* right = dynamic_cast<AdvancedRightViewController*>(content_->shownController()))
        right->windowDidMove();
}

DetachedWindow::DetachedWindow(DetachedSplitViewController::ContentMaker makeContent,
                               LeftMenueViewController::Hooks menuHooks, NotificationCenter& notifications)
    : QWidget(nullptr, Qt::Tool),
      split_(new DetachedSplitViewController(std::move(makeContent), std::move(menuHooks), notifications,
                                             this)) {
    HV_LOG_VERBOSE("windowDidLoad()");
    setObjectName(QStringLiteral("HVDetachedWindow"));
    setWindowTitle(QStringLiteral("Halvane"));
    // An accepted close also deletes the window with its splitter and the screens in it, so a
    // plain pointer to the window must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.15, 0.15, 0.15));
    palette.setColor(QPalette::WindowText, Colors::primaryText());
    setPalette(palette);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split_);
    resize(defaultSize);
}

// Tries the stored frame first, then the stored size centred on the screen, then the default size.
// The latter also applies when either stored value is absent.
QRect DetachedWindow::expandedFrame(const QRect& screen, const QSize& currentSize,
                                    const std::optional<WindowPoint>& storedOrigin,
                                    const std::optional<WindowSize>& storedSize) {
    const QPoint centre(screen.x() + screen.width() / 2, screen.y() + screen.height() / 2);
    QRect frame(centre - QPoint(currentSize.width() / 2, currentSize.height() / 2), defaultSize);
    if (!storedOrigin || !storedSize) return frame;
    // Measured from the screen's own corner, so that other screens work too: with the screen at x
    // 1440 and a stored x of 1540, x is 100.
    const double x = storedOrigin->x - screen.x();
    const double y = storedOrigin->y - screen.y();
    const double w = storedSize->width;
    const double h = storedSize->height;
    // On a 1440 x 900 screen at 0,0, a stored 1000 x 700 at 100,50 passes, as 1440 > 1100 and 900
    // > 750. A frame that ends exactly at the screen's edge does not.
    if (screen.width() > x + w && screen.height() > y + h) {
        return QRectF(storedOrigin->x, storedOrigin->y, w, h).toRect();
    }
    // The same size stored at 600,50 fails above, since 1440 is not more than 1600, but fits by
    // itself. It is centred on 720,450, which puts its corner at 220,100.
    if (w < screen.width() && h < screen.height()) {
        const QSize size = QSizeF(w, h).toSize();
        return {centre - QPoint(size.width() / 2, size.height() / 2), size};
    }
    return frame;
}

void DetachedWindow::closeEvent(QCloseEvent* event) {
    // The delegate can refuse; the window then stays open and goes on observing sign-out.
    if (delegate && !delegate->windowShouldClose(*this)) {
        event->ignore();
        return;
    }
    HV_LOG_VERBOSE("close()");
    event->accept();
    // Ended before the delegate is told, so a sign-out from here on does not ask a closing window
    // to close again.
    split_->stopObservingSignOut();
    if (delegate) delegate->windowWillClose(*this);
}

void DetachedWindow::mousePressEvent(QMouseEvent* event) {
    // The background moves the window, as its title bar would.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    // Reached for other buttons, without a native window, or where the platform cannot start a
    // system move.
    QWidget::mousePressEvent(event);
}

}  // namespace hv::ui
