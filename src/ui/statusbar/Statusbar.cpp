/*
 * Coordinates the status button, the popover, the settings window and the detached window. A press
 * runs `toggleAppWindow`, which closes the popover if it is shown, else brings up the detached
 * window if there is one, else builds new content and shows the popover at the button's anchor.
 * Opening the detached window closes the popover, and `showPopover` closes the detached window.
 * The popover and the detached window report back through the delegate methods at the end of their
 * lives, and those methods reset the state that the next opening depends on. Keep-open requesters
 * change how readily the popover closes.
 */
#include "ui/statusbar/Statusbar.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/UserDefaultKeys.h"
#include "log/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/controls/KeepOpenRequesterViewController.h"
#include "ui/controls/Palette.h"
#include "ui/statusbar/StatusIcon.h"

namespace hv::ui {
namespace {

std::string defaultsKey(UserDefaultKeys key) {
    return std::string(rawValue(key));
}

QWidget* placeholderContent(ContextItemIdentifier item, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(QString::fromStdString(screenOf(item).storyboard), page);
    title->setAlignment(Qt::AlignCenter);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Colors::secondaryText());
    title->setPalette(palette);
    layout->addWidget(title);
    return page;
}

}  // namespace

// `defaults_` and `notifications_` are references, so objects passed in the options must outlive
// this one.
Statusbar::Statusbar(Options options)
    : options_(std::move(options)),
      defaults_(options_.defaults ? *options_.defaults : UserDefaults::standard()),
      notifications_(options_.notifications ? *options_.notifications : NotificationCenter::defaultCenter()),
      mainPopover_(std::make_unique<Popover>(this)) {
    HV_LOG_VERBOSE("init");
    ButtonKind kind = options_.button;
    if (kind == ButtonKind::automatic)
        kind = QSystemTrayIcon::isSystemTrayAvailable() ? ButtonKind::tray : ButtonKind::window;
    if (kind == ButtonKind::tray) {
        statusButton_ = std::make_unique<TrayStatusButton>();
    } else {
        auto button = std::make_unique<WindowStatusButton>();
        // The message is given when automatic choice fell back to the window, not when the caller
        // asked for the window.
        if (options_.button == ButtonKind::automatic && options_.say)
            options_.say("No system tray is running: Halvane VPN opens from its own small window instead.");
        button->window().show();
        statusButton_ = std::move(button);
    }
    connect(statusButton_.get(), &StatusButton::pressed, this, [this] { toggleAppWindow(); });
    // For a tray button this first image is also what makes the icon visible.
    setStatusIconState(connection::StatusIconState::normal);
    // `canShowPopover_` starts false, so the button ignores presses until
    // `setCanShowPopover(true)`.
    statusButton_->setEnabled(canShowPopover_);
    mainPopover_->setBehavior(Popover::Behavior::transient);
    // Items without a screen of their own show their name.
    options_.makeDetachedContent = [make = std::move(options_.makeDetachedContent)](
                                       ContextItemIdentifier item, QWidget* parent) {
        // `make` was moved out of the options before this wrapper replaced it, so the wrapper
        // calls the caller's maker and not itself. A missing maker and a null result both lead to
        // the placeholder page.
        QWidget* screen = make ? make(item, parent) : nullptr;
        return screen ? screen : placeholderContent(item, parent);
    };
    // The popover is a tool window that need not take the focus, so it counts as active while shown.
    appActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        appActive_ = state == Qt::ApplicationActive;
        // Losing the focus while the popover is shown leaves `active_` set; `popoverDidClose`
        // clears it later.
        if (appActive_)
            noteActive();
        else if (!mainPopover_->isShown())
            active_ = false;
    });

    // The hooks capture `this`, so the destructor has to replace them with empty ones. The class
    // name passed along is used for logging.
    KeepOpenRequesterViewController::setHooks(
        [this](const void* requester) {
            addKeepOpenRequester(
                requester,
                static_cast<const KeepOpenRequesterViewController*>(requester)->metaObject()->className());
        },
        [this](const void* requester) {
            removeKeepOpenRequester(
                requester,
                static_cast<const KeepOpenRequesterViewController*>(requester)->metaObject()->className());
        });
}

Statusbar::~Statusbar() {
    KeepOpenRequesterViewController::setHooks({}, {});
    if (detachedContainer_) {
        // The delegate is cleared before the delete so that the dying window cannot call back into
        // this half-destroyed object.
        detachedContainer_->delegate = nullptr;
        delete detachedContainer_.data();
    }
    mainPopover_->setContentViewController(nullptr);
}

void Statusbar::setCanShowPopover(bool value) {
    canShowPopover_ = value;
    statusButton_->setEnabled(value);
}

// Changes the button alone: `canShowPopover_` keeps its value, so a direct call to `showPopover`
// can still succeed while the button is disabled.
void Statusbar::setStatusButtonEnabled(bool enabled) {
    statusButton_->setEnabled(enabled);
}

void Statusbar::setStatusIconState(connection::StatusIconState state) {
    statusIconState_ = state;
    statusButton_->setImage(statusIconImage(state), statusIconImageName(state));
}

void Statusbar::toggleAppWindow() {
    HV_LOG_VERBOSE("toggleAppWindow");
    StatusButton* sender = statusButton_.get();
    // Disabled while the press is handled; afterwards as it was (a disabled button stays disabled).
    const bool wasEnabled = sender->isEnabled();
    // While disabled, the button emits no `pressed()`, so a second press arriving during the
    // handling cannot start a nested toggle.
    sender->setEnabled(false);
    if (mainPopover_->isShown()) {
        mainPopover_->performClose();
        if (preferencesWindowController_) preferencesWindowController_->close();
    } else {
        // An open settings window is brought forward as well; it does not replace the popover or
        // the detached window.
        if (preferencesWindowController_ && preferencesWindowController_->isVisible())
            preferencesWindowController_->raise();
        if (detachedContainer_) {
            if (detachedContainer_->isMinimized()) {
                detachedContainer_->showNormal();
            } else {
                detachedContainer_->raise();
                detachedContainer_->activateWindow();
            }
        } else {
            showPopover();
        }
    }
    sender->setEnabled(wasEnabled);
}

void Statusbar::showPopover() {
    HV_LOG_VERBOSE("showPopover");
    if (mainPopover_->isShown() || !canShowPopover_) return;
    setActivationPolicy(ActivationPolicy::accessory);
    if (detachedContainer_) detachedContainer_->close();
    if (!statusButton_) return;
    // Content is built for each showing and dropped in `popoverDidClose`. Without a maker, or when
    // it returns null, nothing is shown.
    QWidget* content = options_.makeMainContainer ? options_.makeMainContainer(nullptr) : nullptr;
    if (!content) return;
    mainPopover_->setContentViewController(content);
    mainPopover_->showRelativeTo(statusButton_->anchor());
    mainPopover_->raise();
    mainPopover_->activateWindow();
    // Called explicitly because the popover may appear without the application gaining the focus,
    // in which case no state change would report it.
    noteActive();
}

void Statusbar::noteActive() {
    // Reports the step from inactive to active once. If the popover is shown and one of the
    // windows then takes the focus, `didBecomeActive` runs for the first event and not for the
    // second.
    if (active_) return;
    active_ = true;
    if (options_.didBecomeActive) options_.didBecomeActive();
}

void Statusbar::showPreferences(int tab) {
    HV_LOG_VERBOSE("showPreferences");
    // Made at the first request and kept afterwards, so later calls show the same window and just
    // switch its tab.
    if (!preferencesWindowController_)
        preferencesWindowController_ =
            std::make_unique<SettingsWindowController>(options_.makeSettingsContent);
    preferencesWindowController_->show();
    preferencesWindowController_->raise();
    preferencesWindowController_->activateWindow();
    // Content that does not implement `SettingsTabSelector` gives null here, and `tab` is then
    // ignored.
    if (auto* tabs =
            dynamic_cast<SettingsTabSelector*>(preferencesWindowController_->contentViewController()))
        tabs->setActiveTab(tab);
}

void Statusbar::openClient() {
    HV_LOG_VERBOSE("openClient");
    // With a detached window open this does nothing, because `showPopover` would close that
    // window.
    if (detachedContainer_) return;
    if (!mainPopover_->isShown()) showPopover();
}

void Statusbar::addKeepOpenRequester(const void* requester) {
    addKeepOpenRequester(requester, "Requester");
}

void Statusbar::removeKeepOpenRequester(const void* requester) {
    removeKeepOpenRequester(requester, "Requester");
}

void Statusbar::addKeepOpenRequester(const void* requester, const char* typeName) {
    // The set holds addresses as keys, so adding the same requester twice counts once and a single
    // removal takes it out. The insert runs directly on the caller's thread, which must therefore
    // be the main one.
    keepOpenRequesters_.insert(requester);
    HV_LOG_VERBOSE(std::string("addKeepOpenRequester: ") + typeName +
                   " count: " + std::to_string(keepOpenRequesters_.size()));
    updatePopoverBehavior();
}

// The erase is queued even when called on the main thread, so the count and the popover's behavior
// change after control returns to the event loop. By then the requester may be destroyed, which is
// fine because its address is compared and not dereferenced; the name is copied into a string for
// the same reason.
void Statusbar::removeKeepOpenRequester(const void* requester, const char* typeName) {
    // Also from sheet completions and other threads: the set is touched on the main thread only.
    QMetaObject::invokeMethod(
        this,
        [this, requester, name = std::string(typeName)] {
            keepOpenRequesters_.erase(requester);
            HV_LOG_VERBOSE("removeKeepOpenRequester: " + name +
                           " count: " + std::to_string(keepOpenRequesters_.size()));
            updatePopoverBehavior();
        },
        Qt::QueuedConnection);
}

void Statusbar::updatePopoverBehavior() {
    // One remaining requester is enough for semitransient; the popover returns to transient when
    // the last one is erased.
    mainPopover_->setBehavior(keepOpenRequesters_.empty() ? Popover::Behavior::transient
                                                          : Popover::Behavior::semitransient);
}

bool Statusbar::popoverShouldClose(Popover&) {
    HV_LOG_VERBOSE("popoverShouldClose");
    // `keepOpenOnce` refuses a single close: with it set, the first question gets false and the
    // next gets true.
    const bool answer = !keepOpenOnce;
    keepOpenOnce = false;
    return answer;
}

void Statusbar::popoverDidClose(Popover& popover) {
    // Dropping the content here makes the next showing start from a new screen.
    popover.setContentViewController(nullptr);
    // If one of the application's windows still has the focus, the application stays active and
    // the next popover is not reported as an activation.
    if (!appActive_) active_ = false;
}

// MARK: detached window

void Statusbar::toggleDetachedWindow() {
    HV_LOG_VERBOSE("toggleDetachedWindow");
    if (!detachedContainer_) {
        showDetachedWindow(std::nullopt);
        return;
    }
    // Set before the windows change places, so that one close question during the switch is
    // refused. `toggleAppWindow` then reaches `showPopover` because the close callbacks have
    // cleared `detachedContainer_`; otherwise it would raise the old window.
    keepOpenOnce = true;
    closeDetachedWindow();
    toggleAppWindow();
}

void Statusbar::showInDetachedWindow(const std::string& item) {
    if (const auto identifier = contextItemIdentifier(item)) showInDetachedWindow(*identifier);
}

void Statusbar::showInDetachedWindow(ContextItemIdentifier item) {
    HV_LOG_VERBOSE("showInDetachedWindow");
    // A new window receives the item before it is shown; an open one is told to switch its content
    // in place.
    if (!detachedContainer_)
        showDetachedWindow(item);
    else
        detachedContainer_->splitViewController().showContent(item, {});
}

void Statusbar::showDetachedWindow(std::optional<ContextItemIdentifier> item) {
    HV_LOG_VERBOSE("showDetachedWindow");
    // The shown state and the content's rectangle are both read before `closePopover`, since
    // closing removes the content they come from.
    const bool popoverShown = mainPopover_->isShown();
    if (!statusButton_) return;
    QRect source = statusButton_->anchor();
    if (QWidget* content = mainPopover_->contentViewController(); content && popoverShown)
        source = QRect(content->mapToGlobal(QPoint(0, 0)), content->size());
    mainPopover_->closePopover();
    DetachedWindow* window = detachedWindowController();
    if (item) window->splitViewController().selectItem = *item;
    // Coming from the popover, the window starts at the popover's place, and `expandDetached` then
    // animates it from there to its final frame.
    if (popoverShown) showWindow(*window, source);
    window->show();
    expandDetached(*window);
    activateDetached(*window);
}

DetachedWindow* Statusbar::detachedWindowController() {
    if (!detachedContainer_) {
        detachedContainer_ =
            new DetachedWindow(options_.makeDetachedContent, options_.menuHooks, notifications_);
        detachedContainer_->delegate = this;
    }
    return detachedContainer_;
}

void Statusbar::closeDetachedWindow() {
    HV_LOG_VERBOSE("closeDetachedWindow");
    if (detachedContainer_) detachedContainer_->close();
}

void Statusbar::showWindow(QWidget& window, const QRect& popoverFrame) {
    // The window's right and bottom edges meet the popover's.
    const QSize size = window.size();
    // With a popover at (1000, 40) sized 360x600 and a window of 320x500, the window goes to x =
    // 1000 + 360 - 320 = 1040 and y = 40 + 600 - 500 = 140.
    window.setGeometry(QRect(QPoint(popoverFrame.x() + popoverFrame.width() - size.width(),
                                    popoverFrame.y() + popoverFrame.height() - size.height()),
                             size));
}

void Statusbar::expandDetached(QWidget& window) {
    HV_LOG_VERBOSE("expandDetached");
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // These are the values `saveWindowPosition` stored; a missing one is passed as nullopt and
    // `expandedFrame` settles the frame without it.
    const auto origin = defaults_.object(defaultsKey(UserDefaultKeys::windowOrigin));
    const auto size = defaults_.object(defaultsKey(UserDefaultKeys::windowSize));
    const QRect frame = DetachedWindow::expandedFrame(screen->geometry(), window.size(),
                                                      origin ? WindowPoint::fromJson(*origin) : std::nullopt,
                                                      size ? WindowSize::fromJson(*size) : std::nullopt);
    auto* split = window.findChild<DetachedSplitViewController*>();
    // Paired with `windowDidMove` when the animation finishes, so the split view is told about one
    // move and not about every animated step.
    if (split) split->windowWillMove();
    // The window is the parent, so destroying it in mid-animation also destroys the animation.
    auto* animation = new QPropertyAnimation(&window, "geometry", &window);
    animation->setDuration(200);
    animation->setStartValue(window.geometry());
    animation->setEndValue(frame);
    QPointer<DetachedSplitViewController> content(split);
    connect(animation, &QPropertyAnimation::finished, &window, [content] {
        if (content) content->windowDidMove();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void Statusbar::activateDetached(QWidget& window) {
    setActivationPolicy(ActivationPolicy::regular);
    QPointer<QWidget> target(&window);
    // The delay equals the animation's 200 ms, so the window is raised at about the time it
    // reaches its frame.
    QTimer::singleShot(200, &window, [target] {
        if (!target) return;
        target->raise();
        target->activateWindow();
    });
}

void Statusbar::setActivationPolicy(ActivationPolicy policy) {
    activationPolicy_ = policy;
    QWidget* window = detachedContainer_;
    if (!window) return;
    const Qt::WindowType type = policy == ActivationPolicy::regular ? Qt::Window : Qt::Tool;
    // `setWindowFlags` hides a window, so an unchanged type returns early. Otherwise visibility
    // and geometry are read beforehand and restored afterwards.
    if (window->windowType() == type) return;
    const bool visible = window->isVisible();
    const QRect frame = window->geometry();
    // Replaces the type bits and keeps the other window hints.
    window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | type);
    window->setGeometry(frame);
    if (visible) window->show();
}

void Statusbar::saveWindowPosition() {
    if (!detachedContainer_) return;
    const QRect frame = detachedContainer_->geometry();
    defaults_.set(defaultsKey(UserDefaultKeys::windowOrigin),
                  WindowPoint{double(frame.x()), double(frame.y())}.toJson());
    defaults_.set(defaultsKey(UserDefaultKeys::windowSize),
                  WindowSize{double(frame.width()), double(frame.height())}.toJson());
}

bool Statusbar::windowShouldClose(DetachedWindow&) {
    HV_LOG_VERBOSE("windowShouldClose");
    // Must come before the pointer is cleared, because `saveWindowPosition` returns early without
    // a window. For the same reason the save in `windowWillClose` does nothing if this method has
    // already run.
    saveWindowPosition();
    detachedContainer_ = nullptr;
    return true;
}

void Statusbar::windowWillClose(DetachedWindow&) {
    HV_LOG_VERBOSE("windowWillClose");
    saveWindowPosition();
    detachedContainer_ = nullptr;
    // With the pointer already null, this records the policy and leaves the closing window's flags
    // alone.
    setActivationPolicy(ActivationPolicy::accessory);
}

}  // namespace hv::ui
