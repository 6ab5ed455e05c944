#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/systemvpn/SystemVpnConfiguration.h"
#include "vpncore/HalvaneVpn.h"

namespace hv::vpncore {

struct VpnManagerIkev2LeakProtectionConfiguration {
    bool enabled = false;            // send all traffic through the tunnel
    bool localDeviceAccess = false;  // keep the local network reachable
};

// IKEv2 through the system VPN configuration: writes the profile (protocol settings, the credential by
// secret-store reference, an on-demand rule), saves it, starts and stops its tunnel, and reports the
// connection's status changes. Everything runs on the main queue.
class VpnManagerIkev2 final : public HalvaneVpn {
  public:
    using ProfileCompletion = std::function<void(std::optional<ConnectionError>)>;

    // `deviceId` is the profile's local identifier (a UUID in upper case). Without a system configuration
    // every operation stops where it would need one, without calling its completion.
    VpnManagerIkev2(std::string deviceId, std::string keychainTokenService,
                    std::shared_ptr<SystemVpnConfiguration> manager);
    ~VpnManagerIkev2() override;

    void setDelegate(VpnConnectionDelegate* delegate) override { delegate_ = delegate; }
    VpnConnectionDelegate* delegate() const override { return delegate_; }
    std::optional<WallTime> connectedDate() const override;
    std::shared_ptr<const VPNServer> connectedServer() const override { return connectedServer_; }
    bool isOnDemandEnabled() const override;
    VpnConnectionStatus vpnStatus() const override { return vpnStatus_; }
    bool isDead() const override;

    void connect(std::shared_ptr<const VPNServer> server, std::optional<std::string> username,
                 std::optional<std::string> passwordReference, std::optional<ApiAuth> auth,
                 StartCompletion completion) override;
    void disconnect(StopCompletion completion) override;

    // The helper's reports concern WireGuard only.
    void vpnStarting() override {}
    void vpnStarted(const std::optional<std::string>&) override {}
    void vpnStopping() override {}
    void vpnStopped() override {}
    void vpnTunnelDead() override {}
    void vpnTunnelRevived() override {}

    bool isProfileInstalled() const;
    // Installs the profile with the account's credential, or with a placeholder one when there is none yet.
    void loadProfile(ProfileCompletion completion);
    void removeProfile();

    const std::string& deviceId() const { return deviceId_; }
    const std::string& profileName() const { return profileName_; }
    const std::string& keychainTokenService() const { return keychainTokenService_; }
    const std::shared_ptr<const VPNServer>& connectingToServer() const { return connectingToServer_; }
    VpnManagerIkev2LeakProtectionConfiguration leakProtectionConfiguration() const { return leakProtection_; }
    void setLeakProtectionConfiguration(VpnManagerIkev2LeakProtectionConfiguration c) { leakProtection_ = c; }

    static VpnConnectionStatus mapStatus(SystemVpnStatus status);

  private:
    Ikev2ProtocolSettings protocolSettings(const VPNServer& server, const std::string& username,
                                           const std::string& passwordReference) const;
    void statusChanged();
    void tell(VpnConnectionStatus status);
    void failStart(ErrorKind kind, std::string details);

    std::string deviceId_;
    std::shared_ptr<SystemVpnConfiguration> manager_;
    VpnConnectionDelegate* delegate_ = nullptr;
    std::shared_ptr<const VPNServer> connectedServer_;
    std::shared_ptr<const VPNServer> connectingToServer_;
    VpnConnectionStatus vpnStatus_ = VpnConnectionStatus::invalid;
    std::string keychainTokenService_;
    VpnManagerIkev2LeakProtectionConfiguration leakProtection_;
    const std::string profileName_;
    // The connect request whose tunnel has not reached connected or gone down yet.
    StartCompletion pendingStart_;
    // Whether the system accepted the start of that request's tunnel (a status change before it is not the
    // attempt's).
    bool tunnelStarted_ = false;
    // The tunnel has been up since the last disconnect: also one this process did not start (an earlier
    // run's, found at the first load), whose end the owner hears all the same.
    bool tunnelUp_ = false;
    // The last status the delegate heard: it hears a tunnel's way down also when it never came up.
    VpnConnectionStatus told_ = VpnConnectionStatus::invalid;
    // From a disconnect until its profile steps are done (on-demand off): the tunnel goes down at the user's
    // wish, which is no failure.
    bool stopping_ = false;
    // The connect whose profile steps are in flight; a later connect or a disconnect retires it.
    std::uint64_t attempt_ = 0;
    NotificationCenter::Token statusObservation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hv::vpncore
