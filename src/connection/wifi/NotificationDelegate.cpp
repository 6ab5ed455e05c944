/*
 * Routes clicks on the application's notifications to their effects. didActivate picks a handler
 * by the notification's identifier: the new-network question rebuilds a Hotspot from the SSID and
 * security in userInfo and passes it, with the action of the chosen button, to the rule
 * controller, while the unsecured-network warning posts an application notification. The object
 * registers itself with the notification centre on construction and deregisters on destruction, so
 * the centre and the controller, held by reference, must outlive it.
 */
#include "connection/wifi/NotificationDelegate.h"

#include "foundation/AppNotificationName.h"
#include "log/Log.h"
#include "platform/NotificationCenter.h"

namespace hv::connection {

NotificationDelegate::NotificationDelegate(UserNotificationCenter& notifications,
                                           HotspotActionController& controller, NotificationCenter* center)
    : notifications_(notifications), controller_(controller), center_(center) {
    // The centre receives a plain pointer, which stays registered until the destructor takes it
    // back.
    notifications_.setDelegate(this);
}

NotificationDelegate::~NotificationDelegate() {
    notifications_.setDelegate(nullptr);
}

NotificationCenter& NotificationDelegate::center() const {
    return center_ ? *center_ : NotificationCenter::defaultCenter();
}

void NotificationDelegate::didActivate(const UserNotification& notification,
                                       UserNotificationActivationType type,
                                       const std::optional<UserNotificationAction>& action) {
    HV_LOG_DEBUG("User clicked the notification: " + notification.title +
                 " area: " + std::to_string(static_cast<int>(type)));
    // An identifier that is unknown, or that belongs to a button rather than to a notification,
    // matches neither branch, and the click has no effect beyond the log line.
    const auto identifier = userNotificationIdentifier(notification.identifier);
    if (identifier == UserNotificationIdentifier::hotspotAction) {
        handleHotspotAction(notification, type, action);
    } else if (identifier == UserNotificationIdentifier::nonRfc1918NetworkDetected) {
        handleNonRfc1918NetworkDetection(notification, type);
    }
}

void NotificationDelegate::handleHotspotAction(const UserNotification& notification,
                                               UserNotificationActivationType type,
                                               const std::optional<UserNotificationAction>& action) {
    HV_LOG_VERBOSE("handleHotspotAction(_:)");
    const auto& info = notification.userInfo;
    // The order matters: contains is asked before operator[], because reading a missing key from a
    // const json object is undefined, and the type tests keep the get calls below from throwing.
    if (!info.is_object() || !info.contains("ssid") || !info["ssid"].is_string() ||
        !info.contains("security") || !info["security"].is_number_integer())
        return;
    const auto security = hotspotSecurityFromRawValue(info["security"].get<std::int64_t>());
    // Rules are matched by SSID and security together, so a number without a security class cannot
    // name a rule.
    if (!security) return;
    const std::string ssid = info["ssid"].get<std::string>();

    switch (type) {
        case UserNotificationActivationType::contentsClicked:
            HV_LOG_DEBUG("hotspot notification: user clicked notification content");
            // A click on the body acts like the connect-once button: it connects without first
            // updating the stored rule. Unlike the buttons, it also withdraws the notification.
            performHotspotAction({ssid, *security, WifiJoinAction::connect}, false);
            notifications_.removeDeliveredNotification(notification);
            return;
        case UserNotificationActivationType::actionButtonClicked:
            HV_LOG_DEBUG("hotspot notification: action button clicked");
            return;
        case UserNotificationActivationType::additionalActionClicked:
            // The buttons of the question are told apart by the second switch below.
            break;
        default:
            HV_LOG_DEBUG("hotspot notification: user clicked in notification (unhandled area)");
            return;
    }
    if (!action) return;
    // An identifier that cannot be parsed is mapped to hotspotAction, a case that performs
    // nothing, so an unknown button changes no rule.
    switch (
        userNotificationIdentifier(action->identifier).value_or(UserNotificationIdentifier::hotspotAction)) {
        case UserNotificationIdentifier::alwaysConnect:
            HV_LOG_DEBUG("hotspot notification: always connect button clicked");
            performHotspotAction({ssid, *security, WifiJoinAction::connect}, true);
            break;
        case UserNotificationIdentifier::connectOnce:
            HV_LOG_DEBUG("hotspot notification: connect once button clicked");
            performHotspotAction({ssid, *security, WifiJoinAction::connect}, false);
            break;
        case UserNotificationIdentifier::ignore:
            HV_LOG_DEBUG("hotspot notification: ignore button clicked");
            // Saved like the two "always" answers, so that an existing rule for this network takes
            // over the ignore action.
            performHotspotAction({ssid, *security, WifiJoinAction::ignore}, true);
            break;
        case UserNotificationIdentifier::alwaysDisconnect:
            HV_LOG_DEBUG("hotspot notification: always disconnect button clicked");
            performHotspotAction({ssid, *security, WifiJoinAction::disconnect}, true);
            break;
        case UserNotificationIdentifier::hotspotAction:
            // Compares the raw text because unknown identifiers land in this case too; the message
            // is logged just for the real one.
            if (action->identifier == rawValue(UserNotificationIdentifier::hotspotAction))
                HV_LOG_DEBUG("connect once clicked");
            break;
        case UserNotificationIdentifier::nonRfc1918NetworkDetected:
            HV_LOG_DEBUG("nonRfc1918NetworkDetected");
            break;
    }
    HV_LOG_DEBUG(action->title);
}

// A click on the body and the action button both post UI::updateNecesaey, and the body click
// withdraws the notification before that. Other areas are only logged.
void NotificationDelegate::handleNonRfc1918NetworkDetection(const UserNotification& notification,
                                                            UserNotificationActivationType type) {
    HV_LOG_VERBOSE("handleNonRfc1918NetworkDetection(_:)");
    switch (type) {
        case UserNotificationActivationType::contentsClicked:
            HV_LOG_DEBUG("handleNonRfc1918NetworkDetection: user clicked notification content");
            notifications_.removeDeliveredNotification(notification);
            center().post(UI::updateNecesaey);
            break;
        case UserNotificationActivationType::actionButtonClicked:
            HV_LOG_DEBUG("handleNonRfc1918NetworkDetectionn: action button clicked");
            center().post(UI::updateNecesaey);
            break;
        case UserNotificationActivationType::additionalActionClicked:
            HV_LOG_DEBUG("handleNonRfc1918NetworkDetection: user clicked notification content");
            break;
        default:
            HV_LOG_DEBUG("handleNonRfc1918NetworkDetection: user clicked in notification (unhandled area)");
            break;
    }
}

void NotificationDelegate::performHotspotAction(const Hotspot& hotspot, bool doSave) {
    HV_LOG_VERBOSE("performHotspotAction(for:doSave:)");
    // The update runs before the action, so the stored rule already has the new action when
    // performAction starts. updateHotspot replaces an existing rule and adds none; performAction
    // follows whether or not doSave is set.
    if (doSave) controller_.updateHotspot(hotspot);
    controller_.performAction(hotspot);
}

}  // namespace hv::connection
