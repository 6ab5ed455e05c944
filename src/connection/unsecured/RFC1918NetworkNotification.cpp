/*
 * Turns the detector's verdicts into what the user sees. An unsafe verdict passes a payload check
 * and a test that depends on the protocol, then raises the flag and the icon, with a system
 * notification only if the shell's state and an experiment permit it. A safe verdict undoes this,
 * using the delivered notification and the earlier icon remembered between verdicts.
 */
#include "connection/unsecured/RFC1918NetworkNotification.h"

#include "analytics/Experimentation.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "platform/UserDefaults.h"

namespace hv::connection {

RFC1918NetworkNotification::RFC1918NetworkNotification(Dependencies dependencies)
    : deps_(std::move(dependencies)) {
    auto& center = deps_.center ? *deps_.center : NotificationCenter::defaultCenter();
    unsafeToken_ = center.addObserver(RFC1918NetworkDetector::nonRFC1918NetworkDetected,
                                      [this](const Notification& n) { rfc1918VulnerableNetworkDetected(n); });
    safeToken_ = center.addObserver(RFC1918NetworkDetector::rfc1918ComplaintNetworkDetected,
                                    [this](const Notification&) { rfc1918ComplaintNetworkDetected(); });
}

// Builds the text only and delivers nothing. For WireGuard the title leaves out the network;
// otherwise an SSID of "Cafe" gives "Unsecured Wi-Fi: Cafe", and an unknown one shows the
// detector's dash.
UserNotification RFC1918NetworkNotification::warning(
    const RFC1918NetworkDetector::RFC1918NetworkNotificationPayload& payload) {
    UserNotification notification;
    notification.identifier = rawValue(UserNotificationIdentifier::nonRfc1918NetworkDetected);
    if (payload.vpnProtocol == vpncore::VPNProtocol::wireguard) {
        notification.title = "Unsecured Wi-Fi detected";
        notification.informativeText =
            "To prevent data leaks, tap Switch Now to change to the IKEv2 VPN protocol and automatically "
            "reconnect.";
    } else {
        notification.title = "Unsecured Wi-Fi: " + payload.ssidName;
        notification.informativeText = "Click here to secure your device";
    }
    // Set for both wordings, so the network's name is at hand even where the title omits it.
    notification.userInfo = {{"name", payload.ssidName}};
    return notification;
}

void RFC1918NetworkNotification::rfc1918VulnerableNetworkDetected(const Notification& notification) {
    const auto found = notification.userInfo.find(RFC1918NetworkDetector::payloadKey);
    if (found == notification.userInfo.end()) return;
    const auto* payload =
        std::any_cast<RFC1918NetworkDetector::RFC1918NetworkNotificationPayload>(&found->second);
    // A missing or mistyped payload is ignored, leaving flag, icon and notification as they were.
    if (!payload) return;
    HV_LOG_DEBUG("Vulnerable network detected, making decision to communicate with user...");
    const auto& defaults = deps_.settings->defaults();
    switch (payload->vpnProtocol) {
        case vpncore::VPNProtocol::auto_:
        case vpncore::VPNProtocol::ikev2:
            HV_LOG_DEBUG("User is on IKEv2 or Auto... ");
            // Both settings count as off when never stored, so an IKEv2 or Auto user without
            // stored values is not warned.
            if (!defaults.boolean("leakProtection").value_or(false)) {
                HV_LOG_DEBUG("Leak protection is disabled by the user.");
                return;
            }
            if (!defaults.boolean("allowLocalNetworkAccess").value_or(false)) {
                HV_LOG_DEBUG("User has not allow local device access -- they are safe.");
                return;
            }
            HV_LOG_DEBUG("User has allowed for local devices -- propose to disable setting.");
            // Asks about the shell's windows before flagVulnerableNetwork() changes the shell. A
            // refusal drops only the notification; the flag and the icon still follow.
            if (canShowUserNotification()) deliver(*payload);
            flagVulnerableNetwork();
            break;
        // No leak setting is consulted here, since WireGuard is always offered the switch.
        case vpncore::VPNProtocol::wireguard:
            HV_LOG_DEBUG("User is on Wireguard, propose to switch!");
            if (canShowUserNotification()) deliver(*payload);
            flagVulnerableNetwork();
            break;
        // OpenVPN gets no flag, icon or notification.
        case vpncore::VPNProtocol::openvpn:
        case vpncore::VPNProtocol::openvpn_tcp:
            break;
    }
}

bool RFC1918NetworkNotification::canShowUserNotification() const {
    const auto experiments =
        deps_.experiments ? deps_.experiments() : analytics::experimentation(deps_.settings->experiments());
    // A different experiment switch from the one the detector tests, so detection can run with the
    // flag and icon but without notifications.
    if (!experiments || !experiments->customLeakProtectionNotifications().isOn) return false;
    // Without a status item the popover is not asked about, and the notification is allowed.
    if (!deps_.shell || !deps_.shell->statusIconState()) return true;
    if (deps_.shell->isDetachedWindowOpen()) return true;
    // Reached with a status item and no detached window: an open popover suppresses the
    // notification, a closed one allows it.
    return !deps_.shell->isPopoverShown();
}

void RFC1918NetworkNotification::flagVulnerableNetwork() {
    if (!deps_.shell) {
        previousStatusIconState_ = std::nullopt;
        return;
    }
    // Raised before the icon is looked at, so it is set even when there is no status item.
    deps_.shell->setVulnerableNetworkDetected(true);
    const auto current = deps_.shell->statusIconState();
    if (!current) {
        // Forgetting the earlier icon makes a later restore fall back to the normal one.
        previousStatusIconState_ = std::nullopt;
        return;
    }
    // A repeated verdict finds its own attention icon: the icon to go back to stays the one found before.
    if (*current != StatusIconState::userAttentionNeeded) previousStatusIconState_ = current;
    deps_.shell->setStatusIconState(StatusIconState::userAttentionNeeded);
}

void RFC1918NetworkNotification::deliver(
    const RFC1918NetworkDetector::RFC1918NetworkNotificationPayload& payload) {
    if (!deps_.notifications) return;
    // A delivery that returns nothing keeps the earlier notification on record, so that one can
    // still be withdrawn.
    if (auto delivered = deps_.notifications->deliver(warning(payload)))
        postedNotification_ = std::move(delivered);
}

void RFC1918NetworkNotification::rfc1918ComplaintNetworkDetected() {
    if (deps_.shell) deps_.shell->setVulnerableNetworkDetected(false);
    // Safe verdicts also arrive when no warning was ever delivered; then there is nothing to
    // withdraw.
    if (postedNotification_ && deps_.notifications)
        deps_.notifications->removeDeliveredNotification(*postedNotification_);
    // Only the attention icon is undone: any other icon is the one the connection state set since.
    if (deps_.shell && deps_.shell->statusIconState() == StatusIconState::userAttentionNeeded)
        deps_.shell->setStatusIconState(previousStatusIconState_.value_or(StatusIconState::normal));
}

}  // namespace hv::connection
