#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "connection/StatusIconState.h"
#include "connection/unsecured/RFC1918NetworkDetector.h"
#include "connection/wifi/UserNotificationCenter.h"
#include "platform/NotificationCenter.h"

namespace hv {
class Settings;
}
namespace hv::analytics {
class Experimentation;
}

namespace hv::connection {

// What the warning and its screen touch of the application shell.
class UnsecuredNetworkShell {
  public:
    virtual ~UnsecuredNetworkShell() = default;
    // The application's "on a vulnerable network" flag, which makes the screen router show the warning
    // screen.
    virtual void setVulnerableNetworkDetected(bool detected) = 0;
    // None without a status item.
    virtual std::optional<StatusIconState> statusIconState() const = 0;
    virtual void setStatusIconState(StatusIconState state) = 0;
    virtual bool isDetachedWindowOpen() const = 0;
    virtual bool isPopoverShown() const = 0;
    virtual void showPreferences(int tab) = 0;
    // Re-runs the main container's screen choice.
    virtual void updateMainView() = 0;
};

// Reacts to the detector's verdicts: on an unsafe one it decides from the protocol and the leak settings
// whether the user is exposed (IKEv2 or Auto with leak protection on and local access allowed; WireGuard
// always), then flags the application, shows the attention icon and, when allowed, delivers a warning. A
// safe verdict clears the flag, withdraws the last warning and puts the icon back. Main queue only.
class RFC1918NetworkNotification {
  public:
    struct Dependencies {
        Settings* settings = nullptr;                     // required
        NotificationCenter* center = nullptr;             // none: the default centre
        UserNotificationCenter* notifications = nullptr;  // none: no warnings delivered
        UnsecuredNetworkShell* shell = nullptr;           // none: no flag, no icon
        // None: the experiments the settings hold.
        std::function<std::shared_ptr<analytics::Experimentation>()> experiments;
    };

    explicit RFC1918NetworkNotification(Dependencies dependencies);

    bool canShowUserNotification() const;
    const std::optional<UserNotification>& postedNotification() const { return postedNotification_; }

    static UserNotification warning(const RFC1918NetworkDetector::RFC1918NetworkNotificationPayload& payload);

  private:
    void rfc1918VulnerableNetworkDetected(const Notification& notification);
    void rfc1918ComplaintNetworkDetected();
    void flagVulnerableNetwork();
    void deliver(const RFC1918NetworkDetector::RFC1918NetworkNotificationPayload& payload);

    Dependencies deps_;
    std::optional<UserNotification> postedNotification_;
    std::optional<StatusIconState> previousStatusIconState_ = StatusIconState::normal;
    NotificationCenter::Token unsafeToken_;
    NotificationCenter::Token safeToken_;
};

}  // namespace hv::connection
