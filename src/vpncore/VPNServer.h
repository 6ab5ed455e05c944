#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vpncore/VPNProtocol.h"

namespace hv::vpncore {

// One protocol configuration of a server, as the VPN core reads it. The API's server record implements it.
class VPNConfiguration {
  public:
    virtual ~VPNConfiguration() = default;

    virtual std::string name() const = 0;
    virtual VPNProtocol vpnType() const = 0;
    virtual std::string dns1() const = 0;
    virtual std::string dns2() const = 0;
    virtual std::string dns3() const = 0;
    virtual bool useRode() const = 0;
    virtual std::optional<std::string> port() const = 0;
    virtual std::optional<std::string> clientdata() const = 0;
    virtual std::optional<std::string> portrange() const = 0;
    virtual std::optional<std::string> localdns() const = 0;
    // The DNS servers the tunnel is to use.
    virtual std::vector<std::string> dnsServers() const = 0;
    virtual std::string description() const = 0;
};

// A server as the VPN core reads it; the core never sees the API's record types.
class VPNServer {
  public:
    virtual ~VPNServer() = default;

    virtual std::int64_t id() const = 0;
    virtual std::string ip() const = 0;
    virtual std::optional<std::string> ipv6() const = 0;
    // None means the tunnel's default.
    virtual std::optional<std::int64_t> mtu() const = 0;
    virtual std::int64_t group() const = 0;
    virtual std::string countryCode() const = 0;
    virtual std::string apiName() const = 0;
    virtual std::optional<std::string> displayName() const = 0;
    virtual std::string dnsName() const = 0;
    virtual std::vector<std::shared_ptr<const VPNConfiguration>> vpnConfigurations() const = 0;
    virtual bool isFull() const = 0;
    virtual bool isPrivateIp() const = 0;
    virtual std::string name() const = 0;
    virtual VPNProtocol vpnType() const = 0;
    virtual std::string description() const = 0;

    // The first configuration whose protocol is the server's own (compared by raw text); none without one.
    virtual std::shared_ptr<const VPNConfiguration> vpnConfiguration() const;
};

}  // namespace hv::vpncore
