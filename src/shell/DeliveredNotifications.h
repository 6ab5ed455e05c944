#pragma once

#include "connection/wifi/UserNotificationCenter.h"
#include "shell/AppPorts.h"

namespace hv::app {

// The desktop's notification centre as the application uses it: passes everything through, and quitting
// withdraws what the desktop still shows (the centre forgets what the desktop closed by itself). Main queue
// only.
class DeliveredNotifications : public connection::UserNotificationCenter, public app::UserNotificationCenter {
  public:
    explicit DeliveredNotifications(connection::UserNotificationCenter& desktop) : desktop_(desktop) {}

    std::optional<connection::UserNotification> deliver(connection::UserNotification notification) override {
        return desktop_.deliver(std::move(notification));
    }
    void removeDeliveredNotification(const connection::UserNotification& notification) override {
        desktop_.removeDeliveredNotification(notification);
    }
    void setDelegate(connection::UserNotificationCenterDelegate* delegate) override {
        desktop_.setDelegate(delegate);
    }
    void removeAllDeliveredNotifications() override { desktop_.removeAllDeliveredNotifications(); }

  private:
    connection::UserNotificationCenter& desktop_;
};

}  // namespace hv::app
