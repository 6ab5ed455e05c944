/*
 * Routes connection requests and the helper's tunnel reports to one of two managers, WireGuard or
 * IKEv2. A connect first disconnects the current manager, waits for a pause and then starts the
 * manager for the requested protocol. Meanwhile pending_ holds the request, and its attempt number
 * tells a live request from a replaced one. Status queries go through currentManager(), which can
 * also find a running IKEv2 tunnel, while helper reports use the currentManager_ field and are
 * dropped while it is null.
 */
#include "vpncore/VpnCore.h"

#include <openssl/rand.h>

#include <cstdio>

#include "log/Log.h"
#include "platform/MainQueue.h"

namespace hv::vpncore {

std::string VpnCore::makeDeviceId() {
    unsigned char b[16] = {};
    RAND_bytes(b, sizeof b);
    // The masks keep the random low bits and fix the high ones: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF in byte 8.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 dashes and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

VpnCore::VpnCore(std::string keychainTokenService, Dependencies dependencies)
    : wireguardManager_(
          dependencies.sendKeyRegistration
              ? std::make_unique<VpnManagerWireguard>(std::move(dependencies.sendKeyRegistration))
              : std::make_unique<VpnManagerWireguard>(std::move(dependencies.httpSession))),
      keychainTokenService_(std::move(keychainTokenService)),
      managerSwitchDelay_(dependencies.managerSwitchDelay) {
    // The body runs after the member initialisers, so keychainTokenService_ is filled here
    // whatever order the members are declared in.
    ikev2Manager_ = std::make_unique<VpnManagerIkev2>(makeDeviceId(), keychainTokenService_,
                                                      std::move(dependencies.systemVpn));
}

VpnCore::~VpnCore() {
    *alive_ = false;
}

// The IKEv2 manager gets the delegate whether or not it is current; the WireGuard manager gets it
// when it is or becomes current.
void VpnCore::setDelegate(VpnConnectionDelegate* delegate) {
    delegate_ = delegate;
    ikev2Manager_->setDelegate(delegate);
    if (currentManager_) currentManager_->setDelegate(delegate);
}

// The IKEv2 manager found by its status is not stored, so the answer can change between calls.
// Because connect() asks here, a first connect still stops such a tunnel.
HalvaneVpn* VpnCore::currentManager() const {
    if (currentManager_) return currentManager_;
    // No connect yet: an IKEv2 tunnel that outlived an earlier run is this process's tunnel.
    switch (ikev2Manager_->vpnStatus()) {
        case VpnConnectionStatus::connecting:
        case VpnConnectionStatus::connected:
        case VpnConnectionStatus::reasserting:
        case VpnConnectionStatus::disconnecting:
        case VpnConnectionStatus::dead:
            return ikev2Manager_.get();
        case VpnConnectionStatus::invalid:
        case VpnConnectionStatus::disconnected:
            break;
    }
    return nullptr;
}

void VpnCore::followHelperTunnel(const std::string& status) {
    // A manager already in use wins over the helper's word.
    if (currentManager()) return;
    VpnConnectionStatus followed = VpnConnectionStatus::invalid;
    if (status == "connecting") {
        followed = VpnConnectionStatus::connecting;
    } else if (status == "connected" || status == "revived") {
        followed = VpnConnectionStatus::connected;
    } else if (status == "dead") {
        followed = VpnConnectionStatus::dead;
    } else {
        // Any other text, such as "disconnected", changes nothing.
        return;
    }
    HV_LOG_INFO("VpnCore: following the helper's WireGuard tunnel (" + status + ")");
    currentManager_ = wireguardManager_.get();
    wireguardManager_->setDelegate(delegate_);
    wireguardManager_->followRunningTunnel(followed);
}

std::shared_ptr<const VPNServer> VpnCore::connectedServer() const {
    return currentManager() ? currentManager()->connectedServer() : nullptr;
}

bool VpnCore::isOnDemandEnabled() const {
    return currentManager() && currentManager()->isOnDemandEnabled();
}

std::optional<WallTime> VpnCore::connectedDate() const {
    return currentManager() ? currentManager()->connectedDate() : std::nullopt;
}

bool VpnCore::isDead() const {
    return currentManager() && currentManager()->isDead();
}

VpnConnectionStatus VpnCore::vpnStatus() const {
    // Before a first connect, a disconnected IKEv2 manager gives invalid here, not disconnected,
    // because currentManager() is then null.
    return currentManager() ? currentManager()->vpnStatus() : VpnConnectionStatus::invalid;
}

// Callers move the request out of pending_ first, so a completion that calls back into connect()
// or disconnect() does not find it there.
void VpnCore::endPendingConnect(std::optional<PendingConnect> pending, const std::string& reason) {
    if (!pending || !pending->completion) return;
    pending->completion(false,
                        ConnectionError(ErrorKind::generic, pending->protocol, pending->serverId, reason));
}

// None means the attempt is no longer the waiting one. The function inside may itself be empty, so
// it needs its own test before a call. Emptying pending_ keeps a completion from being taken
// twice.
std::optional<StartCompletion> VpnCore::takePending(std::uint64_t attempt) {
    if (!pending_ || pending_->attempt != attempt) return std::nullopt;
    auto completion = std::move(pending_->completion);
    pending_.reset();
    return completion;
}

void VpnCore::connect(std::shared_ptr<const VPNServer> server, VPNProtocol protocol,
                      std::optional<std::string> username, std::optional<std::string> passwordReference,
                      std::optional<ApiAuth> auth, VpnManagerIkev2LeakProtectionConfiguration leakProtection,
                      StartCompletion completion) {
    // With attempt 1 waiting, a second connect stores 2 and fails 1; when the timer of 1 fires, it
    // finds 2 pending and does nothing.
    const std::uint64_t attempt = ++connectAttempt_;
    // The id is read here, before server is moved into the lambda below.
    auto replaced = std::exchange(
        pending_, PendingConnect{attempt, protocol, server ? std::optional(server->id()) : std::nullopt,
                                 std::move(completion)});
    endPendingConnect(std::move(replaced), "Replaced by a later connect request.");
    // Each step after a wait goes on only while this request is still the pending one: a later connect or a
    // disconnect has ended it already.
    auto proceed = [this, weak = std::weak_ptr<bool>(alive_), attempt, server = std::move(server), protocol,
                    username = std::move(username), passwordReference = std::move(passwordReference),
                    auth = std::move(auth), leakProtection](std::optional<ConnectionError> error) mutable {
        // An expired pointer means this object is gone, so it is tested before any member is read.
        if (weak.expired() || !pending_ || pending_->attempt != attempt) return;
        // A failed teardown ends the connect with that error, and no manager is started.
        if (error) {
            if (auto completion = takePending(attempt); completion && *completion)
                (*completion)(false, std::move(error));
            return;
        }
        // The pause lets the previous tunnel's teardown settle; it is a timer, so the main queue keeps
        // running.
        MainQueue::shared().postAfter(managerSwitchDelay_, [this, weak, attempt, server = std::move(server),
                                                            protocol, username = std::move(username),
                                                            passwordReference = std::move(passwordReference),
                                                            auth = std::move(auth),
                                                            leakProtection]() mutable {
            // The timer is not cancelled by a replacement or by destruction, so both tests are
            // repeated after the pause.
            if (weak.expired()) return;
            auto completion = takePending(attempt);
            if (!completion) return;
            HalvaneVpn* manager = nullptr;
            if (protocol == VPNProtocol::wireguard) {
                manager = wireguardManager_.get();
            } else if (protocol == VPNProtocol::ikev2) {
                // Leak protection is passed to IKEv2 alone; a WireGuard connect does not use it.
                ikev2Manager_->setLeakProtectionConfiguration(leakProtection);
                manager = ikev2Manager_.get();
            } else {
                // auto and both openvpn protocols end here, after the previous tunnel was already
                // told to stop.
                currentManager_ = nullptr;
                if (*completion) {
                    (*completion)(
                        false, ConnectionError(ErrorKind::vpnManagerUnavailable, protocol, std::nullopt, ""));
                }
                return;
            }
            // Set before connect(), so helper reports that arrive during the start reach this
            // manager.
            currentManager_ = manager;
            manager->setDelegate(delegate_);
            manager->connect(std::move(server), std::move(username), std::move(passwordReference),
                             std::move(auth), std::move(*completion));
        });
    };
    if (HalvaneVpn* current = currentManager()) {
        current->disconnect(std::move(proceed));
    } else {
        // There is nothing to stop, yet the pause still applies.
        proceed(std::nullopt);
    }
}

void VpnCore::disconnect(StopCompletion completion) {
    // A connect still waiting for its manager ends here and starts nothing.
    endPendingConnect(std::exchange(pending_, std::nullopt), "Stopped by a disconnect request.");
    if (HalvaneVpn* current = currentManager()) {
        current->disconnect(std::move(completion));
    } else if (completion) {
        // Having nothing to stop counts as success.
        completion(std::nullopt);
    }
}

void VpnCore::vpnStarting() {
    // Reads the field, not currentManager(), so an IKEv2 tunnel merely found by its status gets no
    // helper reports. The other report methods below do the same.
    if (currentManager_) currentManager_->vpnStarting();
}

void VpnCore::vpnStarted(const std::optional<std::string>& failReason) {
    if (currentManager_) currentManager_->vpnStarted(failReason);
}

void VpnCore::vpnStopping() {
    if (currentManager_) currentManager_->vpnStopping();
}

void VpnCore::vpnStopped() {
    if (currentManager_) currentManager_->vpnStopped();
}

void VpnCore::vpnTunnelDead() {
    if (currentManager_) currentManager_->vpnTunnelDead();
}

void VpnCore::vpnTunnelRevived() {
    if (currentManager_) currentManager_->vpnTunnelRevived();
}

bool VpnCore::isProfileInstalled() const {
    // Profile calls go to the IKEv2 manager whichever manager is current.
    return ikev2Manager_->isProfileInstalled();
}

void VpnCore::loadProfile(VpnManagerIkev2::ProfileCompletion completion) {
    ikev2Manager_->loadProfile(std::move(completion));
}

void VpnCore::removeProfile() {
    ikev2Manager_->removeProfile();
}

}  // namespace hv::vpncore
