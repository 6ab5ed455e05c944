#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/HttpSession.h"
#include "vpncore/HalvaneVpn.h"
#include "vpncore/WireguardKeyPair.h"

namespace hv::vpncore {

// The application's side of a WireGuard connection: registers a fresh key with the server's "/addKey",
// turns the answer into the helper's tunnel settings, asks the delegate to start or stop the tunnel, and
// follows the helper's reports. Everything runs on the main queue.
class VpnManagerWireguard final : public HalvaneVpn {
  public:
    // Sends the key registration; the completion runs once, on the main queue.
    using SendRequest = std::function<void(HttpRequest request, HttpSession::Completion completion)>;

    // Through the session, whose completions must run on the main queue.
    explicit VpnManagerWireguard(std::shared_ptr<HttpSession> session);
    explicit VpnManagerWireguard(SendRequest send);
    ~VpnManagerWireguard() override;

    void setDelegate(VpnConnectionDelegate* delegate) override { delegate_ = delegate; }
    VpnConnectionDelegate* delegate() const override { return delegate_; }
    std::optional<WallTime> connectedDate() const override { return connectedDate_; }
    std::shared_ptr<const VPNServer> connectedServer() const override { return connectedServer_; }
    bool isOnDemandEnabled() const override { return false; }
    VpnConnectionStatus vpnStatus() const override { return vpnStatus_; }
    bool isDead() const override { return isDead_; }

    void connect(std::shared_ptr<const VPNServer> server, std::optional<std::string> username,
                 std::optional<std::string> passwordReference, std::optional<ApiAuth> auth,
                 StartCompletion completion) override;
    void disconnect(StopCompletion completion) override;

    void vpnStarting() override;
    void vpnStarted(const std::optional<std::string>& failReason) override;
    void vpnStopping() override;
    void vpnStopped() override;
    void vpnTunnelDead() override;
    void vpnTunnelRevived() override;

    // Applies the status rule: a repeated status does nothing; `disconnected` forgets the connection,
    // `connected` takes the server of the last connect; then the delegate hears it.
    void setVpnStatus(VpnConnectionStatus status);
    // Takes on a tunnel the helper already runs (`connecting`, `connected` or `dead`), with no connect of its
    // own: the helper's later reports move it on as usual.
    void followRunningTunnel(VpnConnectionStatus status);

    const std::shared_ptr<const VPNServer>& connectingToServer() const { return connectingToServer_; }
    const ApiAuth& apiAuth() const { return apiAuth_; }
    const std::optional<WireguardKeyPair>& keys() const { return keys_; }

  private:
    void handleReply(std::uint64_t attempt, std::uint64_t port, const HttpResponse& response);
    void report(ErrorKind kind, std::string details);
    // A report that would show the tunnel starting or up while it is being stopped is dropped (logged).
    bool ignoredWhileStopping(const char* report) const;
    void takeStartCompletion(StartCompletion completion);
    void takeStopCompletion(StopCompletion completion);

    SendRequest send_;
    VpnConnectionDelegate* delegate_ = nullptr;
    std::optional<WallTime> connectedDate_;
    ApiAuth apiAuth_;
    std::shared_ptr<const VPNServer> connectedServer_;
    std::shared_ptr<const VPNServer> connectingToServer_;
    StartCompletion startCompletionHandler_;
    StopCompletion stopCompletionHandler_;
    bool isDead_ = false;
    // From a disconnect until the helper reports the tunnel stopped.
    bool stopping_ = false;
    std::optional<WireguardKeyPair> keys_;
    VpnConnectionStatus vpnStatus_ = VpnConnectionStatus::invalid;
    // Replies of a connect that a later connect or a disconnect replaced are dropped.
    std::uint64_t attempt_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hv::vpncore
