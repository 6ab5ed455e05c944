#pragma once

#include <memory>

#include "api/model/Server.h"
#include "vpncore/VPNServer.h"

namespace hv::connection {

// An API server configuration seen as the VPN core's configuration; every member is read from the record
// at each access.
class ApiVPNConfiguration final : public vpncore::VPNConfiguration {
  public:
    explicit ApiVPNConfiguration(std::shared_ptr<const api::Server::Configuration> record)
        : record_(std::move(record)) {}

    std::string name() const override { return record_->name; }
    vpncore::VPNProtocol vpnType() const override;
    std::string dns1() const override { return record_->dns1; }
    std::string dns2() const override { return record_->dns2; }
    std::string dns3() const override { return record_->dns3; }
    bool useRode() const override { return record_->useRode; }
    std::optional<std::string> port() const override { return record_->port; }
    std::optional<std::string> clientdata() const override { return record_->clientdata; }
    std::optional<std::string> portrange() const override { return record_->portrange; }
    std::optional<std::string> localdns() const override { return record_->localdns; }
    // [macedns] with useRode, else [localdns] when present then dns1..dns3; empty texts left out.
    std::vector<std::string> dnsServers() const override;
    std::string description() const override { return record_->description(); }

    const api::Server::Configuration& record() const { return *record_; }

  private:
    std::shared_ptr<const api::Server::Configuration> record_;
};

// An API server seen as the VPN core's server, so the connection manager hands API records straight to the
// core. The MTU is the user's override from the preferences, the same for every server.
class ApiVPNServer final : public vpncore::VPNServer {
  public:
    explicit ApiVPNServer(std::shared_ptr<const api::Server> record) : record_(std::move(record)) {}

    std::int64_t id() const override { return record_->id; }
    std::string ip() const override { return record_->ip; }
    std::optional<std::string> ipv6() const override { return record_->ipv6; }
    std::optional<std::int64_t> mtu() const override;
    std::int64_t group() const override { return static_cast<std::int64_t>(record_->section); }
    std::string countryCode() const override { return record_->countryCode(); }
    std::string apiName() const override { return record_->apiName; }
    std::optional<std::string> displayName() const override { return record_->displayName; }
    std::string dnsName() const override { return record_->dnsName; }
    std::vector<std::shared_ptr<const vpncore::VPNConfiguration>> vpnConfigurations() const override;
    bool isFull() const override { return record_->isFull; }
    bool isPrivateIp() const override { return record_->isPrivateIp(); }
    std::string name() const override { return record_->name(); }
    vpncore::VPNProtocol vpnType() const override;
    // "Name: " name ", IP: " ip ", Host: " dnsName ", Location: " country code.
    std::string description() const override;

    std::shared_ptr<const vpncore::VPNConfiguration> protocolConfiguration() const {
        return vpnConfiguration();
    }
    const std::shared_ptr<const api::Server>& record() const { return record_; }

  private:
    std::shared_ptr<const api::Server> record_;
};

// The API protocol turned into the core's protocol by its raw text (IKEv2 for a text the core lacks).
vpncore::VPNProtocol vpnProtocol(api::APIProtocol protocol);

}  // namespace hv::connection
