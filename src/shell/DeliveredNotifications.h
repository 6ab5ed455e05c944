#pragma once

#include <utility>
#include <vector>

#include "shell/AppPorts.h"
#include "connection/wifi/UserNotificationCenter.h"

namespace hv::app {

// The desktop's notification centre as the application uses it: passes everything through and keeps the
// notifications it delivered, so that quitting can withdraw them all. Main queue only.
class DeliveredNotifications : public connection::UserNotificationCenter, public app::UserNotificationCenter {
  public:
    explicit DeliveredNotifications(connection::UserNotificationCenter& desktop) : desktop_(desktop) {}

    std::optional<connection::UserNotification> deliver(connection::UserNotification notification) override {
        auto delivered = desktop_.deliver(std::move(notification));
        if (delivered) delivered_.push_back(*delivered);
        return delivered;
    }
    void removeDeliveredNotification(const connection::UserNotification& notification) override {
        std::erase_if(delivered_, [&](const auto& n) { return n.deliveredId == notification.deliveredId; });
        desktop_.removeDeliveredNotification(notification);
    }
    void setDelegate(connection::UserNotificationCenterDelegate* delegate) override {
        desktop_.setDelegate(delegate);
    }
    void removeAllDeliveredNotifications() override {
        for (const auto& notification : std::exchange(delivered_, {}))
            desktop_.removeDeliveredNotification(notification);
    }

  private:
    connection::UserNotificationCenter& desktop_;
    std::vector<connection::UserNotification> delivered_;
};

}  // namespace hv::app
