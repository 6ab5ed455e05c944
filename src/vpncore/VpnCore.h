#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/HttpSession.h"
#include "platform/systemvpn/SystemVpnConfiguration.h"
#include "vpncore/HalvaneVpn.h"
#include "vpncore/VpnManagerIkev2.h"
#include "vpncore/VpnManagerWireguard.h"

namespace hv::vpncore {

// The protocol-neutral entry of the VPN core: one manager per tunnel protocol, the one of the last connect
// is current. Connects go to the requested protocol's manager once the current one has disconnected;
// disconnects, status reads and the helper's reports go to the current manager. Main queue only.
class VpnCore {
  public:
    struct Dependencies {
        // For the key registration; its completions must run on the main queue.
        std::shared_ptr<HttpSession> httpSession;
        // The system VPN configuration of IKEv2 (none: IKEv2 operations do nothing).
        std::shared_ptr<SystemVpnConfiguration> systemVpn;
        // Pause between the previous manager's disconnect and the next connect.
        Duration managerSwitchDelay = std::chrono::seconds(1);
        // How the key registration is sent; none: through httpSession.
        VpnManagerWireguard::SendRequest sendKeyRegistration = nullptr;
    };

    VpnCore(std::string keychainTokenService, Dependencies dependencies);
    ~VpnCore();
    VpnCore(const VpnCore&) = delete;
    VpnCore& operator=(const VpnCore&) = delete;

    VpnManagerIkev2& ikev2Manager() { return *ikev2Manager_; }
    VpnManagerWireguard& wireguardManager() { return *wireguardManager_; }
    // The manager of the last connect; before any, the one whose tunnel was found up at start-up (an IKEv2
    // tunnel the system configuration reports, or the helper's WireGuard tunnel), else none.
    HalvaneVpn* currentManager() const;
    const std::string& keychainTokenService() const { return keychainTokenService_; }

    // Non-owning. Also handed to the IKEv2 manager at once, so its first status and the end of its
    // initialisation reach the owner before any connect.
    void setDelegate(VpnConnectionDelegate* delegate);
    VpnConnectionDelegate* delegate() const { return delegate_; }

    std::shared_ptr<const VPNServer> connectedServer() const;
    bool isOnDemandEnabled() const;
    std::optional<WallTime> connectedDate() const;
    bool isDead() const;
    VpnConnectionStatus vpnStatus() const;

    // The request waits for the current manager's disconnect and the switch delay; a later connect or a
    // disconnect in that time ends it with a failure, and it starts nothing.
    void connect(std::shared_ptr<const VPNServer> server, VPNProtocol protocol,
                 std::optional<std::string> username, std::optional<std::string> passwordReference,
                 std::optional<ApiAuth> auth, VpnManagerIkev2LeakProtectionConfiguration leakProtection,
                 StartCompletion completion);
    void disconnect(StopCompletion completion);

    void vpnStarting();
    void vpnStarted(const std::optional<std::string>& failReason);
    void vpnStopping();
    void vpnStopped();
    void vpnTunnelDead();
    void vpnTunnelRevived();
    // The helper runs a WireGuard tunnel that no connect of this process started (the application was
    // restarted meanwhile): `status` is the helper's name of its state. Before any connect, the WireGuard
    // manager becomes current and follows that tunnel; otherwise, and for a stopped tunnel, nothing happens.
    void followHelperTunnel(const std::string& status);

    bool isProfileInstalled() const;
    void loadProfile(VpnManagerIkev2::ProfileCompletion completion);
    void removeProfile();

    // A random UUID in its standard upper-case text form.
    static std::string makeDeviceId();

  private:
    // The connect that has not reached its manager yet.
    struct PendingConnect {
        std::uint64_t attempt = 0;
        VPNProtocol protocol = VPNProtocol::ikev2;
        std::optional<std::int64_t> serverId;
        StartCompletion completion;
    };
    // Ends that connect, if any, with a failure saying why.
    static void endPendingConnect(std::optional<PendingConnect> pending, const std::string& reason);
    // The pending connect's completion when `attempt` is still the pending one; none otherwise.
    std::optional<StartCompletion> takePending(std::uint64_t attempt);

    std::unique_ptr<VpnManagerWireguard> wireguardManager_;
    std::unique_ptr<VpnManagerIkev2> ikev2Manager_;
    HalvaneVpn* currentManager_ = nullptr;
    VpnConnectionDelegate* delegate_ = nullptr;
    std::string keychainTokenService_;
    Duration managerSwitchDelay_;
    std::uint64_t connectAttempt_ = 0;
    std::optional<PendingConnect> pending_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hv::vpncore
