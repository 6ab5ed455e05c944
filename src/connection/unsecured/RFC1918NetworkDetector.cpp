/*
 * Gathers the SSID, the tunnel status and the protocol from notifications and combines them with
 * NetworkMonitor's answers into a posted verdict. Each observer updates its part of the state
 * before it runs the check, which judges by whatever was seen last. Until a first tunnel status
 * arrives the tunnel counts as disconnected, so the verdict can only be the safe one.
 */
#include "connection/unsecured/RFC1918NetworkDetector.h"

#include "analytics/Experimentation.h"
#include "connection/ConnectionManager.h"
#include "connection/unsecured/NetworkMonitor.h"
#include "connection/wifi/HotspotStatusHelper.h"
#include "foundation/AppNotificationName.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "platform/UserDefaults.h"

namespace hv::connection {

// storedProtocol() reads deps_, so deps_ must stay declared before currentProtocol_ in the class:
// members are initialised in declaration order.
RFC1918NetworkDetector::RFC1918NetworkDetector(Dependencies dependencies)
    : deps_(std::move(dependencies)), currentProtocol_(storedProtocol()) {
    ssidToken_ = nc().addObserver(HotspotStatusHelper::ssidDidChangeNotification,
                                  [this](const Notification& n) { ssidDidChange(n); });
    statusToken_ =
        nc().addObserver(VPN::statusChanged, [this](const Notification& n) { vpnStatusChanged(n); });
}

NotificationCenter& RFC1918NetworkDetector::nc() const {
    return deps_.center ? *deps_.center : NotificationCenter::defaultCenter();
}

vpncore::VPNProtocol RFC1918NetworkDetector::storedProtocol() const {
    const auto stored = deps_.settings->defaults().string("selectedProtocol");
    return stored ? vpncore::vpnProtocolFromRawValue(*stored).value_or(vpncore::VPNProtocol::ikev2)
                  : vpncore::VPNProtocol::ikev2;
}

void RFC1918NetworkDetector::ssidDidChange(const Notification& notification) {
    const auto ssid = notification.userInfo.find(HotspotStatusHelper::ssidKey);
    // The pointer form of any_cast gives null for another type instead of throwing. A missing or
    // mistyped SSID becomes unknown, and the check still runs.
    const auto* text =
        ssid == notification.userInfo.end() ? nullptr : std::any_cast<std::string>(&ssid->second);
    currentSSIDName_ = text ? std::optional<std::string>(*text) : std::nullopt;
    checkForRFC1918VulnerableNetwork();
}

void RFC1918NetworkDetector::vpnStatusChanged(const Notification& notification) {
    const auto status = notification.userInfo.find(ConnectionManager::statusKey);
    // Unlike the SSID, a status that is missing or of another type changes nothing and starts no
    // check.
    if (status == notification.userInfo.end()) return;
    const auto* value = std::any_cast<vpncore::VpnConnectionStatus>(&status->second);
    if (!value) return;
    currentVpnStatus_ = *value;
    // After construction the protocol is refreshed only here, so an SSID change reports the one
    // read at the last status change.
    currentProtocol_ = storedProtocol();
    checkForRFC1918VulnerableNetwork();
}

void RFC1918NetworkDetector::checkForRFC1918VulnerableNetwork() {
    const auto experiments =
        deps_.experiments ? deps_.experiments() : analytics::experimentation(deps_.settings->experiments());
    // Neither verdict is posted here, so observers keep acting on the previous one.
    if (!experiments || !experiments->customLeakProtection().isOn) {
        HV_LOG_DEBUG("Leak protection feature disabled.");
        return;
    }
    HV_LOG_DEBUG("Checking for Non-RFC1918 network... ");
    const bool unsafe = NetworkMonitor::isEn0OrEn1Up() &&
                        currentVpnStatus_ == vpncore::VpnConnectionStatus::connected &&
                        NetworkMonitor::isOnNonRFC1918Network();
    const RFC1918NetworkNotificationPayload payload{currentSSIDName_.value_or(unknownSsid), currentProtocol_};
    if (unsafe) {
        nc().post(nonRFC1918NetworkDetected, nullptr, {{payloadKey, payload}});
        HV_LOG_DEBUG("Non-RFC1918 network detected! Notifying the user.");
    } else {
        // This verdict means "not unsafe": it is also posted when the tunnel is down or no
        // interface is up.
        nc().post(rfc1918ComplaintNetworkDetected, nullptr, {{payloadKey, payload}});
        HV_LOG_DEBUG("Network is RFC1918 complaint.");
    }
}

}  // namespace hv::connection
