#pragma once

#include <QDBusConnection>
#include <QObject>
#include <map>

#include "connection/wifi/UserNotificationCenter.h"

namespace hv {

// The desktop's notification service (org.freedesktop.Notifications). A click on the body arrives as the
// "default" action and a button as its identifier; the service carries no user information, so the
// notifications delivered are kept here by their id until they are closed. Use from the GUI thread; the
// delegate is called there.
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
    void setDelegate(connection::UserNotificationCenterDelegate* delegate) override { delegate_ = delegate; }

    std::size_t deliveredCount() const { return delivered_.size(); }

  private slots:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

  private:
    QDBusConnection bus_;
    QString applicationName_;
    connection::UserNotificationCenterDelegate* delegate_ = nullptr;
    std::map<std::uint32_t, connection::UserNotification> delivered_;
};

}  // namespace hv
