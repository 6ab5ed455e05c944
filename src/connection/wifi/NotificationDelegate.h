#pragma once

#include "connection/wifi/HotspotActionController.h"
#include "connection/wifi/UserNotificationCenter.h"

namespace hv {
class NotificationCenter;
}

namespace hv::connection {

// The notification centre's delegate: shows every notification, turns the answers to the new-network
// question into rule changes and actions, and a click on the unsecured-network warning into a new screen
// choice ("UI.updateNecesaey"). Main queue only.
class NotificationDelegate : public UserNotificationCenterDelegate {
  public:
    // Becomes the centre's delegate.
    NotificationDelegate(UserNotificationCenter& notifications, HotspotActionController& controller,
                         NotificationCenter* center = nullptr);
    ~NotificationDelegate() override;

    bool shouldPresent(const UserNotification&) override { return true; }
    void didActivate(const UserNotification& notification, UserNotificationActivationType type,
                     const std::optional<UserNotificationAction>& action) override;

  private:
    void handleHotspotAction(const UserNotification& notification, UserNotificationActivationType type,
                             const std::optional<UserNotificationAction>& action);
    void handleNonRfc1918NetworkDetection(const UserNotification& notification,
                                          UserNotificationActivationType type);
    void performHotspotAction(const Hotspot& hotspot, bool doSave);
    NotificationCenter& center() const;

    UserNotificationCenter& notifications_;
    HotspotActionController& controller_;
    NotificationCenter* center_;
};

}  // namespace hv::connection
