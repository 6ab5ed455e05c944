#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hv::connection {

// The identifiers of the application's user notifications and of the new-network question's buttons.
enum class UserNotificationIdentifier : int {
    hotspotAction = 0,
    alwaysConnect,
    connectOnce,
    ignore,
    alwaysDisconnect,
    nonRfc1918NetworkDetected,
};

inline std::string_view rawValue(UserNotificationIdentifier identifier) {
    switch (identifier) {
        case UserNotificationIdentifier::hotspotAction:
            return "halvane.hotspot.action";
        case UserNotificationIdentifier::alwaysConnect:
            return "halvane.hotspot.action.alwaysConnect";
        case UserNotificationIdentifier::connectOnce:
            return "halvane.hotspot.action.connectOnce";
        case UserNotificationIdentifier::ignore:
            return "halvane.hotspot.action.ignore";
        case UserNotificationIdentifier::alwaysDisconnect:
            return "halvane.hotspot.action.alwaysDisconnect";
        case UserNotificationIdentifier::nonRfc1918NetworkDetected:
            return "halvane.nonRfc1918NetworkDetected";
    }
    return {};
}

inline std::optional<UserNotificationIdentifier> userNotificationIdentifier(std::string_view text) {
    for (int i = 0; i <= static_cast<int>(UserNotificationIdentifier::nonRfc1918NetworkDetected); ++i) {
        const auto candidate = static_cast<UserNotificationIdentifier>(i);
        if (rawValue(candidate) == text) return candidate;
    }
    return std::nullopt;
}

struct UserNotificationAction {
    std::string identifier;
    std::string title;
};

// A desktop notification as the application builds it. `userInfo` never leaves the process: the desktop's
// notification service carries no such data, so the centre keeps it next to the id it delivered.
struct UserNotification {
    std::string identifier;
    std::string title;
    std::string informativeText;
    bool hasActionButton = false;
    std::string actionButtonTitle;
    std::vector<UserNotificationAction> additionalActions;
    nlohmann::json userInfo = nlohmann::json::object();
    // Set by the centre when delivered: its own id of the notification (not the desktop's).
    std::uint32_t deliveredId = 0;
};

enum class UserNotificationActivationType : int {
    none = 0,
    contentsClicked = 1,
    actionButtonClicked = 2,
    additionalActionClicked = 4,
};

class UserNotificationCenterDelegate {
  public:
    virtual ~UserNotificationCenterDelegate() = default;
    virtual bool shouldPresent(const UserNotification& notification) = 0;
    // On the main queue. `action` is the chosen additional action, for that activation type.
    virtual void didActivate(const UserNotification& notification, UserNotificationActivationType type,
                             const std::optional<UserNotificationAction>& action) = 0;
};

// The desktop's notification centre: delivers, withdraws and reports clicks to its delegate.
class UserNotificationCenter {
  public:
    virtual ~UserNotificationCenter() = default;
    // The notification with the id it is known by from now on, or none when it is not to be shown. The
    // desktop may still refuse it later: withdrawing such a one does nothing.
    virtual std::optional<UserNotification> deliver(UserNotification notification) = 0;
    virtual void removeDeliveredNotification(const UserNotification& notification) = 0;
    // Withdraws every notification delivered that is still shown.
    virtual void removeAllDeliveredNotifications() = 0;
    virtual void setDelegate(UserNotificationCenterDelegate* delegate) = 0;
};

}  // namespace hv::connection
