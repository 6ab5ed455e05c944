#pragma once

#include <string>

#include "vpncore/VPNServer.h"

namespace hv::vpncore {

// "No server": what the WireGuard manager holds before its first connect and what the IKEv2 profile is
// installed with. Its host name is a wildcard for the provider's VPN server domain.
class VPNServerNone final : public VPNServer {
  public:
    VPNServerNone();

    std::int64_t id() const override { return 0; }
    std::string ip() const override { return "0.0.0.0"; }
    std::optional<std::string> ipv6() const override { return std::nullopt; }
    std::optional<std::int64_t> mtu() const override { return std::nullopt; }
    std::int64_t group() const override { return 0; }
    std::string countryCode() const override { return {}; }
    std::string apiName() const override { return "None"; }
    std::optional<std::string> displayName() const override { return "None"; }
    std::string dnsName() const override { return dnsName_; }
    std::vector<std::shared_ptr<const VPNConfiguration>> vpnConfigurations() const override { return {}; }
    bool isFull() const override { return true; }
    bool isPrivateIp() const override { return false; }
    std::string name() const override { return "None"; }
    VPNProtocol vpnType() const override { return VPNProtocol::ikev2; }
    std::string description() const override { return "VPNServerNone"; }
    std::shared_ptr<const VPNConfiguration> vpnConfiguration() const override { return nullptr; }

  private:
    std::string dnsName_;
};

}  // namespace hv::vpncore
