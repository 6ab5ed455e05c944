#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shell/AppPorts.h"
#include "ui/statusbar/ContextItemIdentifier.h"
#include "ui/statusbar/DetachedWindow.h"
#include "ui/statusbar/Popover.h"
#include "ui/statusbar/SettingsWindowController.h"
#include "ui/statusbar/StatusButton.h"

namespace hv {
class UserDefaults;
class NotificationCenter;
}  // namespace hv

namespace hv::ui {

// The application's presence on the desktop: the status button (a tray icon, or a small window where no tray
// host runs), the popover under it, the settings window and the detached window.
class Statusbar : public QObject,
                  public app::Statusbar,
                  public Popover::Delegate,
                  public DetachedWindow::Delegate {
    Q_OBJECT
  public:
    enum class ButtonKind { automatic, tray, window };
    // Accessory: no taskbar entry (popover only); regular: the detached window is an ordinary window.
    enum class ActivationPolicy { accessory, regular };

    struct Options {
        // The popover's main screen, a new one at every showing; null shows nothing.
        std::function<QWidget*(QWidget* parent)> makeMainContainer;
        // The settings window's content (the tab controller), made once with the window.
        SettingsWindowController::ContentMaker makeSettingsContent;
        // The detached window's screen for a context item; a plain page when none is given.
        DetachedSplitViewController::ContentMaker makeDetachedContent;
        LeftMenueViewController::Hooks menuHooks;
        UserDefaults* defaults = nullptr;             // the standard preferences when null
        NotificationCenter* notifications = nullptr;  // the default centre when null
        ButtonKind button = ButtonKind::automatic;
        // Says once that no tray host runs and the popover opens from a small window.
        std::function<void(const std::string&)> say;
        // The desktop activated the application: the popover or one of our windows came up while none of
        // them was active.
        std::function<void()> didBecomeActive;
    };

    explicit Statusbar(Options options);
    ~Statusbar() override;

    // The status item's interface for the rest of the application.
    bool canShowPopover() const override { return canShowPopover_; }
    void setCanShowPopover(bool value) override;
    void setStatusButtonEnabled(bool enabled) override;
    void setStatusIconState(connection::StatusIconState state) override;
    void showPopover() override;
    bool isDetachedWindowOpen() const override { return detachedContainer_ != nullptr; }
    void showPreferences(int tab) override;
    void addKeepOpenRequester(const void* requester) override;
    void removeKeepOpenRequester(const void* requester) override;

    connection::StatusIconState statusIconState() const { return statusIconState_; }
    void toggleAppWindow();
    void openClient() override;
    bool keepOpenOnce = false;
    std::size_t keepOpenRequesterCount() const { return keepOpenRequesters_.size(); }
    void addKeepOpenRequester(const void* requester, const char* typeName);
    void removeKeepOpenRequester(const void* requester, const char* typeName);

    Popover& mainPopover() { return *mainPopover_; }
    StatusButton* statusButton() const { return statusButton_.get(); }
    SettingsWindowController* preferencesWindowController() const {
        return preferencesWindowController_.get();
    }

    void toggleDetachedWindow() override;
    // The item by its name ("countryList"); an unknown name does nothing.
    void showInDetachedWindow(const std::string& item) override;
    void showInDetachedWindow(ContextItemIdentifier item);
    void showDetachedWindow(std::optional<ContextItemIdentifier> item);
    void closeDetachedWindow();
    // The open window, or none.
    DetachedWindow* detachedContainer() const { return detachedContainer_; }
    // The open window, made when none is open.
    DetachedWindow* detachedWindowController();
    void expandDetached(QWidget& window);
    void saveWindowPosition();
    ActivationPolicy activationPolicy() const { return activationPolicy_; }

    bool popoverShouldClose(Popover& popover) override;
    void popoverDidClose(Popover& popover) override;
    bool windowShouldClose(DetachedWindow& window) override;
    void windowWillClose(DetachedWindow& window) override;

  private:
    void showWindow(QWidget& window, const QRect& popoverFrame);
    void activateDetached(QWidget& window);
    void setActivationPolicy(ActivationPolicy policy);
    void updatePopoverBehavior();
    void noteActive();

    Options options_;
    UserDefaults& defaults_;
    NotificationCenter& notifications_;
    std::unique_ptr<StatusButton> statusButton_;
    std::unique_ptr<Popover> mainPopover_;
    QPointer<DetachedWindow> detachedContainer_;
    bool canShowPopover_ = false;
    std::set<const void*> keepOpenRequesters_;
    std::unique_ptr<SettingsWindowController> preferencesWindowController_;
    connection::StatusIconState statusIconState_ = connection::StatusIconState::normal;
    ActivationPolicy activationPolicy_ = ActivationPolicy::accessory;
    // The desktop's view (one of our windows has the focus), and ours (that or the popover shown).
    bool appActive_ = false;
    bool active_ = false;
};

}  // namespace hv::ui
