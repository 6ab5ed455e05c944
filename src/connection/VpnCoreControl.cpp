/*
 * Forwards the connection manager's calls to the VPN core it owns, adding no state or decisions.
 * Queries read the core at the moment of the call, so nothing here can go stale. Commands and the
 * helper's tunnel reports reach the core at once and in the order they are made.
 */
#include "connection/VpnCoreControl.h"

#include "vpncore/VpnCore.h"

namespace hv::connection {

// The core must not be null: the forwarding methods use it without a check.
RealVpnCore::RealVpnCore(std::unique_ptr<vpncore::VpnCore> core) : core_(std::move(core)) {}
RealVpnCore::~RealVpnCore() = default;

std::unique_ptr<RealVpnCore> RealVpnCore::make(std::string keychainTokenService,
                                               vpncore::VpnCore::Dependencies dependencies) {
    return std::make_unique<RealVpnCore>(
        std::make_unique<vpncore::VpnCore>(std::move(keychainTokenService), std::move(dependencies)));
}

void RealVpnCore::setDelegate(vpncore::VpnConnectionDelegate* delegate) {
    core_->setDelegate(delegate);
}
vpncore::VpnConnectionStatus RealVpnCore::vpnStatus() const {
    return core_->vpnStatus();
}
bool RealVpnCore::isOnDemandEnabled() const {
    return core_->isOnDemandEnabled();
}
bool RealVpnCore::isProfileInstalled() const {
    return core_->isProfileInstalled();
}
std::shared_ptr<const vpncore::VPNServer> RealVpnCore::connectedServer() const {
    return core_->connectedServer();
}
// The completion is handed on and never called by this layer, so when and whether it runs is up to
// the core.
void RealVpnCore::connect(std::shared_ptr<const vpncore::VPNServer> server, vpncore::VPNProtocol protocol,
                          std::optional<std::string> username, std::optional<std::string> passwordReference,
                          std::optional<vpncore::ApiAuth> auth,
                          vpncore::VpnManagerIkev2LeakProtectionConfiguration leakProtection,
                          vpncore::StartCompletion completion) {
    core_->connect(std::move(server), protocol, std::move(username), std::move(passwordReference),
                   std::move(auth), leakProtection, std::move(completion));
}
void RealVpnCore::disconnect(vpncore::StopCompletion completion) {
    core_->disconnect(std::move(completion));
}
void RealVpnCore::vpnStarting() {
    core_->vpnStarting();
}
// The reason is passed on as it came, so an absent one stays distinct from an empty text.
void RealVpnCore::vpnStarted(const std::optional<std::string>& failReason) {
    core_->vpnStarted(failReason);
}
void RealVpnCore::vpnStopping() {
    core_->vpnStopping();
}
void RealVpnCore::vpnStopped() {
    core_->vpnStopped();
}
void RealVpnCore::vpnTunnelDead() {
    core_->vpnTunnelDead();
}
void RealVpnCore::vpnTunnelRevived() {
    core_->vpnTunnelRevived();
}
// Replaces a base version that does nothing; the status text goes to the core unparsed.
void RealVpnCore::followHelperTunnel(const std::string& status) {
    core_->followHelperTunnel(status);
}

}  // namespace hv::connection
