#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vpncore/HalvaneVpn.h"
#include "vpncore/VpnCore.h"
#include "vpncore/VpnManagerIkev2.h"

namespace hv::connection {

// What the connection manager uses of the VPN core; RealVpnCore is the core itself, tests script it.
class VpnCoreControl {
  public:
    virtual ~VpnCoreControl() = default;

    virtual void setDelegate(vpncore::VpnConnectionDelegate* delegate) = 0;
    virtual vpncore::VpnConnectionStatus vpnStatus() const = 0;
    virtual bool isOnDemandEnabled() const = 0;
    virtual bool isProfileInstalled() const = 0;
    virtual std::shared_ptr<const vpncore::VPNServer> connectedServer() const = 0;
    // Whether the current protocol's tunnel counts as dead (the screen router shows the kill-switch screen).
    virtual bool isDead() const { return false; }
    virtual void connect(std::shared_ptr<const vpncore::VPNServer> server, vpncore::VPNProtocol protocol,
                         std::optional<std::string> username, std::optional<std::string> passwordReference,
                         std::optional<vpncore::ApiAuth> auth,
                         vpncore::VpnManagerIkev2LeakProtectionConfiguration leakProtection,
                         vpncore::StartCompletion completion) = 0;
    virtual void disconnect(vpncore::StopCompletion completion) = 0;

    // The helper's tunnel reports.
    virtual void vpnStarting() = 0;
    virtual void vpnStarted(const std::optional<std::string>& failReason) = 0;
    virtual void vpnStopping() = 0;
    virtual void vpnStopped() = 0;
    virtual void vpnTunnelDead() = 0;
    virtual void vpnTunnelRevived() = 0;
    // The helper's answer at start-up: the state of a tunnel it runs (vpncore::VpnCore::followHelperTunnel).
    virtual void followHelperTunnel(const std::string& /*status*/) {}
};

// The VPN core behind the manager's interface; owns it.
class RealVpnCore final : public VpnCoreControl {
  public:
    explicit RealVpnCore(std::unique_ptr<vpncore::VpnCore> core);
    ~RealVpnCore() override;
    // A new core for the account token's keychain service.
    static std::unique_ptr<RealVpnCore> make(std::string keychainTokenService,
                                             vpncore::VpnCore::Dependencies dependencies);

    vpncore::VpnCore& core() { return *core_; }

    void setDelegate(vpncore::VpnConnectionDelegate* delegate) override;
    vpncore::VpnConnectionStatus vpnStatus() const override;
    bool isOnDemandEnabled() const override;
    bool isProfileInstalled() const override;
    std::shared_ptr<const vpncore::VPNServer> connectedServer() const override;
    bool isDead() const override { return core_->isDead(); }
    void connect(std::shared_ptr<const vpncore::VPNServer> server, vpncore::VPNProtocol protocol,
                 std::optional<std::string> username, std::optional<std::string> passwordReference,
                 std::optional<vpncore::ApiAuth> auth,
                 vpncore::VpnManagerIkev2LeakProtectionConfiguration leakProtection,
                 vpncore::StartCompletion completion) override;
    void disconnect(vpncore::StopCompletion completion) override;
    void vpnStarting() override;
    void vpnStarted(const std::optional<std::string>& failReason) override;
    void vpnStopping() override;
    void vpnStopped() override;
    void vpnTunnelDead() override;
    void vpnTunnelRevived() override;
    void followHelperTunnel(const std::string& status) override;

  private:
    std::unique_ptr<vpncore::VpnCore> core_;
};

}  // namespace hv::connection
