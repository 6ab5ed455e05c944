/*
 * Supplies server and configuration records whose answers come from public fields or fixed values,
 * so a test changes just the fields it cares about. A server holds its configurations through
 * shared pointers to const, and a default-built one holds none, which is how tests reach the
 * missing-configuration failure. The wireguard() factory builds the usual case of one server with
 * one configuration.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vpncore/VPNServer.h"

namespace hv::vpncore::test {

// A server record with plain fields, standing in for the API's record.
struct TestConfiguration final : VPNConfiguration {
    // Separate from the server's own type: changing one leaves the other as it was.
    VPNProtocol type = VPNProtocol::wireguard;
    // Kept as text so that tests can pass ports that do not parse, such as "abc" or "-1".
    std::optional<std::string> portText;
    std::vector<std::string> dns = {"10.8.0.1"};

    std::string name() const override { return "config"; }
    VPNProtocol vpnType() const override { return type; }
    // An empty list reads as an empty string instead of indexing past the end. Further entries
    // show up in dnsServers() only, since dns2() and dns3() stay empty.
    std::string dns1() const override { return dns.empty() ? "" : dns[0]; }
    std::string dns2() const override { return ""; }
    std::string dns3() const override { return ""; }
    bool useRode() const override { return false; }
    std::optional<std::string> port() const override { return portText; }
    std::optional<std::string> clientdata() const override { return std::nullopt; }
    std::optional<std::string> portrange() const override { return std::nullopt; }
    std::optional<std::string> localdns() const override { return std::nullopt; }
    std::vector<std::string> dnsServers() const override { return dns; }
    std::string description() const override { return "{}"; }
};

struct TestServer final : VPNServer {
    std::int64_t serverId = 42;
    std::string address = "203.0.113.7";
    std::optional<std::int64_t> mtuValue;
    // The key registration connects to this name, while the tunnel settings carry the address
    // above. The two differ so that a test notices if they are swapped.
    std::string host = "localhost";
    std::string api = "de-fra-01";
    VPNProtocol type = VPNProtocol::wireguard;
    std::vector<std::shared_ptr<const VPNConfiguration>> configurations;

    // The port and DNS list go into the configuration, not the server. Fields such as host or
    // mtuValue can still be set on the result, because it is returned as non-const.
    static std::shared_ptr<TestServer> wireguard(std::optional<std::string> port,
                                                 std::vector<std::string> dns = {"10.8.0.1"}) {
        auto server = std::make_shared<TestServer>();
        auto configuration = std::make_shared<TestConfiguration>();
        configuration->portText = std::move(port);
        configuration->dns = std::move(dns);
        server->configurations.push_back(configuration);
        return server;
    }

    std::int64_t id() const override { return serverId; }
    std::string ip() const override { return address; }
    std::optional<std::string> ipv6() const override { return std::nullopt; }
    std::optional<std::int64_t> mtu() const override { return mtuValue; }
    std::int64_t group() const override { return 1; }
    std::string countryCode() const override { return "DE"; }
    std::string apiName() const override { return api; }
    std::optional<std::string> displayName() const override { return "Frankfurt"; }
    std::string dnsName() const override { return host; }
    std::vector<std::shared_ptr<const VPNConfiguration>> vpnConfigurations() const override {
        return configurations;
    }
    bool isFull() const override { return false; }
    bool isPrivateIp() const override { return false; }
    std::string name() const override { return "fra-01"; }
    VPNProtocol vpnType() const override { return type; }
    std::string description() const override { return api; }
};

}  // namespace hv::vpncore::test
