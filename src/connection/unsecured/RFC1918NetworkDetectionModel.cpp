/*
 * Supplies the warning screen's texts and carries out its answers. The configured protocol selects
 * both the wording and the settings the fix changes, so the two stay in step. The fix stores its
 * settings before it reconnects, because the reconnection reads the stored protocol.
 */
#include "connection/unsecured/RFC1918NetworkDetectionModel.h"

#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace hv::connection {

RFC1918NetworkDetectionModel::RFC1918NetworkDetectionModel(Settings& settings, UnsecuredNetworkShell* shell,
                                                           RFC19189ReConnectManager& reconnectManager,
                                                           NotificationCenter* center)
    : settings_(settings), shell_(shell), reconnectManager_(reconnectManager), center_(center) {}

std::string RFC1918NetworkDetectionModel::description() const {
    // Every protocol other than WireGuard gets the local-access wording.
    if (apiProtocol_ == vpncore::VPNProtocol::wireguard)
        return "To prevent data leaks, tap Switch Now to change to the IKEv2 VPN protocol and automatically "
               "reconnect.";
    return "To prevent data leaks, tap Disable Now to turn off \"Allow access to devices on local network\" "
           "and "
           "automatically reconnect.";
}

std::string RFC1918NetworkDetectionModel::fixTitle() const {
    return apiProtocol_ == vpncore::VPNProtocol::wireguard ? "Switch Now" : "Disable Now";
}

void RFC1918NetworkDetectionModel::dismiss() {
    if (!shell_) return;
    shell_->setVulnerableNetworkDetected(false);
    shell_->updateMainView();
}

void RFC1918NetworkDetectionModel::secureAndReconnect() {
    if (apiProtocol_ == vpncore::VPNProtocol::wireguard) {
        settings_.setSelectedProtocol(Settings::ProtocolRawValue::ikev2);
        settings_.defaults().set("leakProtection", true);
    }
    // Needed after a switch to IKEv2 as well: with leak protection on and local access still
    // allowed, RFC1918NetworkNotification would warn again on the same network.
    settings_.defaults().set("allowLocalNetworkAccess", false);
    close();
    reconnectManager_.reconnect();
}

void RFC1918NetworkDetectionModel::close() {
    if (shell_) {
        // Cleared before updateMainView(), whose screen choice depends on this flag.
        shell_->setVulnerableNetworkDetected(false);
        shell_->showPreferences(0);
        shell_->updateMainView();
    }
    (center_ ? *center_ : NotificationCenter::defaultCenter()).post(shouldUpdateGeneralSettings, this);
}

}  // namespace hv::connection
