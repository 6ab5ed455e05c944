/*
 * Shows notifications through the desktop's D-Bus notification service and reports clicks on them
 * to the delegate. deliver() stores each one under an id of its own and sends it once the
 * service's markup support is known; until then the id waits for capabilitiesAnswered(). The reply
 * to the send brings the service's id, which sendAnswered() records and which later signals and
 * close requests use. An entry whose serviceId is 0 has no such reply yet. The entry in delivered_
 * is the shared state: removing it early is how a withdrawal reaches the asynchronous steps still
 * to come.
 */
#include "platform/qt/DesktopNotificationCenter.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <utility>

namespace hv {

namespace {

const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// A service that reads markup would take "<", ">" and "&" of a body as markup.
QString markupEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Each input character is looked at once, so the ampersand of an inserted entity is not
        // escaped again, as it would be by successive replacements over the whole text.
        if (c == u'&') {
            out += QStringLiteral("&amp;");
        } else if (c == u'<') {
            out += QStringLiteral("&lt;");
        } else if (c == u'>') {
            out += QStringLiteral("&gt;");
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

DesktopNotificationCenter::DesktopNotificationCenter(QDBusConnection bus, QString applicationName,
                                                     QObject* parent)
    : QObject(parent), bus_(std::move(bus)), applicationName_(std::move(applicationName)) {
    // SLOT signatures are matched as text at run time, so renaming a slot or changing its
    // parameters breaks the signal without a compile error.
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
}

std::optional<connection::UserNotification> DesktopNotificationCenter::deliver(
    connection::UserNotification notification) {
    // A refusal by the delegate comes before an id is used up or anything is stored.
    if (delegate_ && !delegate_->shouldPresent(notification)) return std::nullopt;
    // Skips 0 when the counter wraps, so no delivered notification gets the id 0.
    if (++lastId_ == 0) ++lastId_;
    notification.deliveredId = lastId_;
    delivered_[lastId_] = Delivered{notification, 0};
    if (bodyMarkup_) {
        send(lastId_, *bodyMarkup_);
    } else {
        waiting_.push_back(lastId_);
        askCapabilities();
    }
    return notification;
}

void DesktopNotificationCenter::askCapabilities() {
    // One question serves all notifications that arrive while it is open; their ids gather in
    // waiting_.
    if (askingCapabilities_) return;
    askingCapabilities_ = true;
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) { capabilitiesAnswered(finished); });
}

void DesktopNotificationCenter::capabilitiesAnswered(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    askingCapabilities_ = false;
    const QDBusPendingReply<QStringList> reply = *watcher;
    // Without an answer the bodies go out escaped (shown as typed by a service that reads plain text, never
    // read as markup), and the next notification asks again.
    const bool markup = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
    // Only a real answer is remembered. After an error bodyMarkup_ stays empty, which makes the
    // next deliver() ask again.
    if (!reply.isError()) bodyMarkup_ = markup;
    // The list is emptied before sending, and ids withdrawn during the wait are no longer in
    // delivered_, so they are never shown.
    for (const auto id : std::exchange(waiting_, {})) {
        if (delivered_.contains(id)) send(id, markup);
    }
}

// The id must still be in delivered_, because at() throws otherwise; both callers ensure that.
void DesktopNotificationCenter::send(std::uint32_t id, bool escape) {
    const auto& notification = delivered_.at(id).notification;
    // The list alternates key and label: one additional action "reply" labelled "Reply" gives four
    // strings, the default key, an empty label, "reply" and "Reply".
    QStringList actions{QString::fromLatin1(defaultAction), QString()};
    for (const auto& action : notification.additionalActions)
        actions << QString::fromStdString(action.identifier) << QString::fromStdString(action.title);
    const QString body = QString::fromStdString(notification.informativeText);
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The uint and int casts fix the D-Bus argument types the method expects. The 0 replaces no
    // earlier notification, and -1 leaves the display time to the service.
    call << applicationName_ << uint(0) << QString() << QString::fromStdString(notification.title)
         << (escape ? markupEscaped(body) : body) << actions << QVariantMap() << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, id](QDBusPendingCallWatcher* finished) { sendAnswered(id, finished); });
}

void DesktopNotificationCenter::sendAnswered(std::uint32_t id, QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    const auto found = delivered_.find(id);
    // Nothing was shown, so the entry is dropped and no later signal can match it.
    if (reply.isError() || reply.value() == 0) {
        if (found != delivered_.end()) delivered_.erase(found);
        return;
    }
    // Withdrawn while on its way: the desktop shows it now, so it is closed now.
    if (found == delivered_.end()) return close(reply.value());
    found->second.serviceId = reply.value();
}

void DesktopNotificationCenter::close(std::uint32_t serviceId) {
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << uint(serviceId);
    bus_.call(call, QDBus::NoBlock);
}

void DesktopNotificationCenter::removeDeliveredNotification(
    const connection::UserNotification& notification) {
    const auto found = delivered_.find(notification.deliveredId);
    if (found == delivered_.end()) return;
    const auto serviceId = found->second.serviceId;
    // With serviceId still 0 there is nothing to close yet; the missing entry makes
    // capabilitiesAnswered() skip the send or sendAnswered() close the notification on arrival.
    delivered_.erase(found);
    if (serviceId != 0) close(serviceId);
}

void DesktopNotificationCenter::removeAllDeliveredNotifications() {
    for (const auto& [id, delivered] : std::exchange(delivered_, {})) {
        if (delivered.serviceId != 0) close(delivered.serviceId);
    }
}

std::map<std::uint32_t, DesktopNotificationCenter::Delivered>::iterator
DesktopNotificationCenter::findByServiceId(std::uint32_t serviceId) {
    // 0 would match any entry still waiting for its reply. The search is linear because the map is
    // keyed by the local id.
    if (serviceId == 0) return delivered_.end();
    return std::find_if(delivered_.begin(), delivered_.end(),
                        [serviceId](const auto& entry) { return entry.second.serviceId == serviceId; });
}

void DesktopNotificationCenter::actionInvoked(uint serviceId, const QString& key) {
    const auto found = findByServiceId(serviceId);
    if (found == delivered_.end() || !delegate_) return;
    // A copy, so the notification and its actions stay valid if the delegate removes the entry
    // during didActivate().
    const connection::UserNotification notification = found->second.notification;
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
    // A key that belongs to none of the notification's actions is still reported, without an
    // action.
    delegate_->didActivate(notification, connection::UserNotificationActivationType::none, std::nullopt);
}

void DesktopNotificationCenter::notificationClosed(uint serviceId, uint) {
    // An id without an entry is ignored, such as that of a notification this class has just
    // withdrawn itself.
    const auto found = findByServiceId(serviceId);
    if (found != delivered_.end()) delivered_.erase(found);
}

}  // namespace hv
