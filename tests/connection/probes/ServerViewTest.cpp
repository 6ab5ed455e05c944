// API server records seen as the VPN core's servers and configurations.
#include <gtest/gtest.h>

#include "connection/ApiVPNServer.h"
#include "connection/OpenVpnTcpPing.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace hv::connection {
namespace {

// Makes one protocol entry of a server record; std::nullopt stands for an entry without a port,
// which the port tests tell apart from an empty string.
std::shared_ptr<api::Server::Configuration> configuration(api::APIProtocol type,
                                                          std::optional<std::string> port) {
    auto c = std::make_shared<api::Server::Configuration>();
    c->type = type;
    c->port = std::move(port);
    return c;
}

TEST(ServerViewTest, ServerMembers) {
    hv::test::TempDir dir;
    // The MTU is read from the shared standard defaults, so the test puts its own store, kept in a
    // temporary directory, in that place.
    auto defaults = std::make_shared<UserDefaults>(dir / "preferences.json");
    UserDefaults::setStandard(defaults);

    auto record = std::make_shared<api::Server>();
    record->id = 7;
    record->ip = "198.51.100.7";
    record->apiName = "de-fra-07";
    record->dnsName = "de-fra-07.example.test";
    record->type = api::APIProtocol::wireguard;
    record->section = api::LocationGroup::streaming;
    record->location->countrycode = "DE";
    // The IKEv2 entry comes first on purpose: getting 51820 and not 500 shows that the entry is
    // chosen by the server's type, not by its position.
    record->configurations = {configuration(api::APIProtocol::ikev2, "500"),
                              configuration(api::APIProtocol::wireguard, "51820")};
    ApiVPNServer server(record);

    EXPECT_EQ(server.name(), "de-fra-07") << "no display name: the API name";
    EXPECT_EQ(server.description(),
              "Name: de-fra-07, IP: 198.51.100.7, Host: de-fra-07.example.test, Location: DE");
    EXPECT_EQ(server.group(), 2);
    EXPECT_EQ(server.vpnType(), vpncore::VPNProtocol::wireguard);
    ASSERT_TRUE(server.protocolConfiguration());
    EXPECT_EQ(server.protocolConfiguration()->port(), "51820") << "the first entry of the server's own type";
    // The record is changed after the server was made from it. With only an IKEv2 entry left, a
    // WireGuard server has no configuration, and the other type's entry is not used in its place.
    record->configurations = {configuration(api::APIProtocol::ikev2, "500")};
    EXPECT_FALSE(server.protocolConfiguration());

    record->displayName = "Frankfurt";
    EXPECT_EQ(server.name(), "Frankfurt") << "read from the record at each access";
    // Lower-case "ab" must not count, so the comparison of the country code is case-sensitive.
    for (const auto& [code, isPrivate] :
         std::vector<std::pair<std::string, bool>>{{"AB", true}, {"ab", false}, {"DE", false}}) {
        record->location->countrycode = code;
        EXPECT_EQ(server.isPrivateIp(), isPrivate) << code;
    }

    // No value until an override is set; the override then holds even for a server made from an
    // empty record.
    EXPECT_FALSE(server.mtu());
    defaults->set("mtuUserOverride", 1380);
    EXPECT_EQ(server.mtu(), 1380);
    EXPECT_EQ(ApiVPNServer(std::make_shared<api::Server>()).mtu(), 1380) << "the same for every server";
    // Takes the store out of the shared place before its directory goes, so later tests do not
    // meet this MTU.
    UserDefaults::setStandard(nullptr);
}

TEST(ServerViewTest, DnsServers) {
    struct Row {
        const char* name;
        bool useRode;
        std::string macedns;
        std::optional<std::string> localdns;
        // Holds exactly three entries, since the loop below reads indexes 0 to 2; an unused one is
        // an empty string.
        std::vector<std::string> dns;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"rode with empty macedns", true, "", "10.0.0.1", {"1.1.1.1", "", ""}, {}},
        {"rode", true, "10.9.9.9", std::nullopt, {"1.1.1.1", "", ""}, {"10.9.9.9"}},
        {"no local, empty dns2", false, "", std::nullopt, {"1.1.1.1", "", "3.3.3.3"}, {"1.1.1.1", "3.3.3.3"}},
        {"local first",
         false,
         "",
         "10.0.0.1",
         {"1.1.1.1", "2.2.2.2", ""},
         {"10.0.0.1", "1.1.1.1", "2.2.2.2"}},
    };
    for (const auto& row : rows) {
        auto record = configuration(api::APIProtocol::ikev2, std::nullopt);
        record->useRode = row.useRode;
        record->macedns = row.macedns;
        record->localdns = row.localdns;
        record->dns1 = row.dns[0];
        record->dns2 = row.dns[1];
        record->dns3 = row.dns[2];
        EXPECT_EQ(ApiVPNConfiguration(record).dnsServers(), row.expected) << row.name;
    }
}

TEST(ServerViewTest, OpenVpnProbePort) {
    struct Row {
        const char* name;
        std::vector<std::shared_ptr<api::Server::Configuration>> configurations;
        std::optional<std::uint16_t> expected;
    };
    // The first openvpn_tcp entry decides alone: when it has no port, the later 443 is not tried.
    // The port must be one whole number that fits 16 bits, so 65535 passes, 70000 does not, and
    // "443-444" is not cut down to 443. A plain openvpn entry does not count as openvpn_tcp.
    const std::vector<Row> rows = {
        {"443", {configuration(api::APIProtocol::openvpn_tcp, "443")}, 443},
        {"after an IKEv2 entry",
         {configuration(api::APIProtocol::ikev2, "500"),
          configuration(api::APIProtocol::openvpn_tcp, "1194")},
         1194},
        {"first has no port, later has",
         {configuration(api::APIProtocol::openvpn_tcp, std::nullopt),
          configuration(api::APIProtocol::openvpn_tcp, "443")},
         std::nullopt},
        {"empty", {configuration(api::APIProtocol::openvpn_tcp, "")}, std::nullopt},
        {"above 65535", {configuration(api::APIProtocol::openvpn_tcp, "70000")}, std::nullopt},
        {"range", {configuration(api::APIProtocol::openvpn_tcp, "443-444")}, std::nullopt},
        {"65535", {configuration(api::APIProtocol::openvpn_tcp, "65535")}, 65535},
        {"no openvpn_tcp", {configuration(api::APIProtocol::openvpn, "443")}, std::nullopt},
    };
    for (const auto& row : rows) {
        api::Server server;
        server.configurations = row.configurations;
        EXPECT_EQ(openVpnTcpProbePort(server), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace hv::connection
