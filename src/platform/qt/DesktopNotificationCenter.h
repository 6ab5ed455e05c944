#pragma once

#include <QDBusConnection>
#include <QObject>
#include <map>
#include <optional>
#include <vector>

#include "connection/wifi/UserNotificationCenter.h"

class QDBusPendingCallWatcher;

namespace hv {

// The desktop's notification service (org.freedesktop.Notifications). A click on the body arrives as the
// "default" action and a button as its identifier; the service carries no user information, so the
// notifications delivered are kept here until they are closed, by us or by the desktop.
//
// Nothing here waits for the service: a notification is sent asynchronously and gets an id of our own at
// once (`deliveredId`), which follows it whatever id the service gives it later; one withdrawn before the
// service has answered is closed when the answer comes. The service's capabilities are asked once, before
// the first notification: a service that reads bodies as markup gets every body escaped, since bodies carry
// text from outside (a network's name). Use from the GUI thread; the delegate is called there.
class DesktopNotificationCenter : public QObject, public connection::UserNotificationCenter {
    Q_OBJECT

  public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* defaultAction = "default";

    explicit DesktopNotificationCenter(QDBusConnection bus,
                                       QString applicationName = QStringLiteral("Halvane VPN"),
                                       QObject* parent = nullptr);

    std::optional<connection::UserNotification> deliver(connection::UserNotification notification) override;
    void removeDeliveredNotification(const connection::UserNotification& notification) override;
    void removeAllDeliveredNotifications() override;
    void setDelegate(connection::UserNotificationCenterDelegate* delegate) override { delegate_ = delegate; }

    // The notifications shown or on their way, not yet closed.
    std::size_t deliveredCount() const { return delivered_.size(); }

  private slots:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

  private:
    struct Delivered {
        connection::UserNotification notification;
        std::uint32_t serviceId = 0;  // 0 until the service has answered
    };

    void askCapabilities();
    void capabilitiesAnswered(QDBusPendingCallWatcher* watcher);
    void send(std::uint32_t id, bool escapeBody);
    void sendAnswered(std::uint32_t id, QDBusPendingCallWatcher* watcher);
    void close(std::uint32_t serviceId);
    std::map<std::uint32_t, Delivered>::iterator findByServiceId(std::uint32_t serviceId);

    QDBusConnection bus_;
    QString applicationName_;
    connection::UserNotificationCenterDelegate* delegate_ = nullptr;
    // By our own id.
    std::map<std::uint32_t, Delivered> delivered_;
    std::uint32_t lastId_ = 0;
    // None until the service has told its capabilities.
    std::optional<bool> bodyMarkup_;
    bool askingCapabilities_ = false;
    // Waiting for the capabilities, in order.
    std::vector<std::uint32_t> waiting_;
};

}  // namespace hv
