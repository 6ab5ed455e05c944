#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "vpncore/ConnectionError.h"
#include "vpncore/VPNServer.h"
#include "vpncore/VpnConnectionDelegate.h"
#include "vpncore/VpnConnectionStatus.h"

namespace hv::vpncore {

// The account's API credential pair: Basic authorisation of the WireGuard key registration.
struct ApiAuth {
    std::string user;
    std::string password;
};

// Called exactly once per request: with the outcome, or with a failure when a later request replaced it.
using StartCompletion = std::function<void(bool success, std::optional<ConnectionError> error)>;
using StopCompletion = std::function<void(std::optional<ConnectionError> error)>;

// The face both tunnel managers present to VpnCore. Everything is called on the main queue.
class HalvaneVpn {
  public:
    virtual ~HalvaneVpn() = default;

    // Non-owning; the owner resets it before it goes away.
    virtual void setDelegate(VpnConnectionDelegate* delegate) = 0;
    virtual VpnConnectionDelegate* delegate() const = 0;
    virtual std::optional<WallTime> connectedDate() const = 0;
    virtual std::shared_ptr<const VPNServer> connectedServer() const = 0;
    virtual bool isOnDemandEnabled() const = 0;
    virtual VpnConnectionStatus vpnStatus() const = 0;
    virtual bool isDead() const = 0;

    // `passwordReference` is a persistent reference to a secret-store item.
    virtual void connect(std::shared_ptr<const VPNServer> server, std::optional<std::string> username,
                         std::optional<std::string> passwordReference, std::optional<ApiAuth> auth,
                         StartCompletion completion) = 0;
    virtual void disconnect(StopCompletion completion) = 0;

    // The helper's tunnel reports.
    virtual void vpnStarting() = 0;
    // None means the tunnel came up.
    virtual void vpnStarted(const std::optional<std::string>& failReason) = 0;
    virtual void vpnStopping() = 0;
    virtual void vpnStopped() = 0;
    virtual void vpnTunnelDead() = 0;
    virtual void vpnTunnelRevived() = 0;
};

}  // namespace hv::vpncore
