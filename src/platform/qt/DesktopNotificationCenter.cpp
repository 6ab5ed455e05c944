#include "platform/qt/DesktopNotificationCenter.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace hv {

namespace {

const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

DesktopNotificationCenter::DesktopNotificationCenter(QDBusConnection bus, QString applicationName,
                                                     QObject* parent)
    : QObject(parent), bus_(std::move(bus)), applicationName_(std::move(applicationName)) {
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
}

std::optional<connection::UserNotification> DesktopNotificationCenter::deliver(
    connection::UserNotification notification) {
    if (delegate_ && !delegate_->shouldPresent(notification)) return std::nullopt;
    QStringList actions{QString::fromLatin1(defaultAction), QString()};
    for (const auto& action : notification.additionalActions)
        actions << QString::fromStdString(action.identifier) << QString::fromStdString(action.title);
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    call << applicationName_ << uint(0) << QString() << QString::fromStdString(notification.title)
         << QString::fromStdString(notification.informativeText) << actions << QVariantMap() << int(-1);
    const QDBusMessage reply = bus_.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    notification.deliveredId = reply.arguments().at(0).toUInt();
    delivered_[notification.deliveredId] = notification;
    return notification;
}

void DesktopNotificationCenter::removeDeliveredNotification(
    const connection::UserNotification& notification) {
    if (!delivered_.erase(notification.deliveredId)) return;
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << uint(notification.deliveredId);
    bus_.call(call, QDBus::NoBlock);
}

void DesktopNotificationCenter::actionInvoked(uint id, const QString& key) {
    const auto found = delivered_.find(id);
    if (found == delivered_.end() || !delegate_) return;
    const connection::UserNotification notification = found->second;
    if (key == QLatin1String(defaultAction)) {
        delegate_->didActivate(notification, connection::UserNotificationActivationType::contentsClicked,
                               std::nullopt);
        return;
    }
    for (const auto& action : notification.additionalActions) {
        if (QString::fromStdString(action.identifier) == key) {
            delegate_->didActivate(
                notification, connection::UserNotificationActivationType::additionalActionClicked, action);
            return;
        }
    }
    delegate_->didActivate(notification, connection::UserNotificationActivationType::none, std::nullopt);
}

void DesktopNotificationCenter::notificationClosed(uint id, uint) {
    delivered_.erase(id);
}

}  // namespace hv
