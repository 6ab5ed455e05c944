/*
 * Pins the text and JSON forms of VPN protocols, connection states and connection errors, and the
 * way a server chooses its configuration. The larger checks are tables: a local Row struct holds
 * an input with its expected results, and one loop runs the rows under SCOPED_TRACE, so a failing
 * check names its row. The protocol raw texts checked first come back inside the error JSON, where
 * ikev2 is written as ipsec, so changing one of them can break both groups. Each test builds its
 * own objects and relies on no other test having run.
 */
#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "vpncore/ConnectionError.h"
#include "vpncore/TestServer.h"
#include "vpncore/VPNProtocol.h"
#include "vpncore/VPNServerNone.h"
#include "vpncore/VpnConnectionStatus.h"

namespace hv::vpncore {
namespace {

TEST(VPNProtocolTest, ConvertsRawTextsExactlyAndFallsBackToIkev2) {
    struct Row {
        const char* text;
        // Result of the strict lookup; nullopt means the text is not a raw value. It also decides
        // whether the reverse conversion is checked for the row.
        std::optional<VPNProtocol> exact;
        // Result of the forgiving lookup, which has no failure value and answers ikev2 for
        // unmatched text.
        VPNProtocol lenient;
    };
    // The enumerator ikev2 has the raw text "ipsec", so the text "ikev2" is itself unknown: the
    // strict lookup gives nullopt, and the lenient one reaches ikev2 only through the fallback.
    // "IPSEC" shows that matching is case-sensitive.
    const Row rows[] = {
        {"auto", VPNProtocol::auto_, VPNProtocol::auto_},
        {"ipsec", VPNProtocol::ikev2, VPNProtocol::ikev2},
        {"openvpn", VPNProtocol::openvpn, VPNProtocol::openvpn},
        {"openvpn_tcp", VPNProtocol::openvpn_tcp, VPNProtocol::openvpn_tcp},
        {"wireguard", VPNProtocol::wireguard, VPNProtocol::wireguard},
        {"ikev2", std::nullopt, VPNProtocol::ikev2},
        {"IPSEC", std::nullopt, VPNProtocol::ikev2},
        {"", std::nullopt, VPNProtocol::ikev2},
        {"l2tp", std::nullopt, VPNProtocol::ikev2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(vpnProtocolFromRawValue(row.text), row.exact);
        EXPECT_EQ(vpnProtocolOrDefault(row.text), row.lenient);
        // Only texts with an exact match can be turned back. A fallback loses its input: "l2tp"
        // becomes ikev2, whose raw text is "ipsec".
        if (row.exact) {
            EXPECT_EQ(rawValue(*row.exact), row.text);
        }
    }
}

TEST(VPNProtocolTest, JsonIsTheRawTextAndDecodingIsStrict) {
    EXPECT_EQ(toJson(VPNProtocol::ikev2).dump(), "\"ipsec\"");
    EXPECT_EQ(vpnProtocolFromJson("wireguard"), VPNProtocol::wireguard);
    // Decoding has no ikev2 fallback, unlike vpnProtocolOrDefault. Values that are not strings,
    // such as 1 and null, must also come back as nullopt and not as an exception.
    EXPECT_EQ(vpnProtocolFromJson("IPSEC"), std::nullopt);
    EXPECT_EQ(vpnProtocolFromJson(1), std::nullopt);
    EXPECT_EQ(vpnProtocolFromJson(nullptr), std::nullopt);
}

TEST(VpnConnectionStatusTest, DescriptionIsTheCaseName) {
    EXPECT_EQ(description(VpnConnectionStatus::invalid), "invalid");
    EXPECT_EQ(description(VpnConnectionStatus::disconnecting), "disconnecting");
    EXPECT_EQ(description(VpnConnectionStatus::reasserting), "reasserting");
    EXPECT_EQ(description(VpnConnectionStatus::dead), "dead");
}

TEST(ConnectionErrorTest, KindTable) {
    struct Row {
        ErrorKind kind;
        // Text used in JSON and for the lookup by raw value. It cannot be derived from the
        // enumerator: noApiToken has "NoUserSet" and generic has "Unknown".
        const char* raw;
        // Expected kindName(). Many kinds share "generic", so this name does not identify a kind;
        // helperNotInstalled reports "generic" here although its message is its own name.
        const char* name;
        const char* category;
        // Fixed part of the message, without details. The spelling is compared letter by letter,
        // so a wording change in the implementation has to be made here too.
        const char* message;
    };
    const Row rows[] = {
        {ErrorKind::generic, "Unknown", "generic", "Unknown", "generic"},
        {ErrorKind::tunnelStartFailed, "TunnelStartFailed", "tunnelStartFailed", "ConnectFailed",
         "tunnelStartFailed"},
        {ErrorKind::configurationError, "ConfigurationError", "configurationError", "PrecheckFailed",
         "configurationError"},
        {ErrorKind::vpnManagerUnavailable, "VpnManagerUnavailable", "vpnManagerUnavailable", "ConnectFailed",
         "vpnManagerUnavailable"},
        {ErrorKind::keychainAccessFailed, "KeychainAccessFailed", "keychainAccessFailed", "PrecheckFailed",
         "keychainAccessFailed"},
        {ErrorKind::helperNotInstalled, "HelperNotInstalled", "generic", "PrecheckFailed",
         "helperNotInstalled"},
        {ErrorKind::reconnectFailed, "ReconnectFailed", "reconnectFailed", "ConnectFailed",
         "reconnectFailed"},
        {ErrorKind::noNetworkConfigurationError, "NoNetworkConfigurationError", "generic", "PrecheckFailed",
         "Server has no configuration for the requested protocol."},
        {ErrorKind::noTunnelProviderProtocol, "NoTunnelProviderProtocol", "generic", "ConnectFailed",
         "ProtocolConfiguration is not a NETunnelProviderProtocol."},
        {ErrorKind::noApiToken, "NoUserSet", "generic", "PrecheckFailed", "No Api token."},
        {ErrorKind::cannotReadServerFromUserDefaults, "CannotReadServerFromUserDefaults", "generic",
         "PrecheckFailed", "Cannot read server from user defaults."},
        {ErrorKind::cannotDecodeServer, "CannotDecodeServer", "generic", "PrecheckFailed",
         "Cannot decode server."},
        {ErrorKind::noServerToConnect, "NoServerToConnect", "generic", "PrecheckFailed",
         "No server to connect."},
        {ErrorKind::unsupportedProtocol, "UnsupportedProtocol", "generic", "PrecheckFailed",
         "Unsupported Protocol."},
        {ErrorKind::keyGenerationFailed, "KeyGenerationFailed", "generic", "PrecheckFailed",
         "Unable to generate keys."},
        {ErrorKind::addKeyUrlBuildFailed, "AddKeyUrlBuildError", "generic", "ConnectFailed",
         "Unable to create url for addKey."},
        {ErrorKind::addKeyFailed, "AddKeyFailed", "generic", "PrecheckFailed",
         "AddKey call resulted in an error."},
        {ErrorKind::addKeyResponseError, "AddKeyResponseError", "generic", "PrecheckFailed",
         "Unable to parse server response."},
        {ErrorKind::addKeyResponseParseError, "AddKeyResponseParseError", "generic", "ConnectFailed",
         "WireGuard addKey failed"},
        {ErrorKind::networkConfigurationFailed, "NetworkConfigurationFailed", "generic", "PrecheckFailed",
         "Could not apply network settings."},
        {ErrorKind::noSocketFiledescriptor, "NoSocketFiledescriptor", "generic", "PrecheckFailed",
         "Could not determine socket file descriptor."},
        {ErrorKind::noWireguardSocket, "NoWireguardSocket", "generic", "PrecheckFailed",
         "WireGuard did not return a valid handle/socket"},
        {ErrorKind::udpInboundConnectionIssue, "UdpInboundConnectionIssue", "generic", "PrecheckFailed",
         "WireGuard inbound upd connection apears blocked."},
        {ErrorKind::udpOutboundConnectionIssue, "UdpOutboundConnectionIssue", "generic", "PrecheckFailed",
         "WireGuard outbound upd connection apears blocked."},
        {ErrorKind::connectionDropped, "ConnectionDropped", "generic", "ConnectionDropped",
         "Connection terminated by server."},
        {ErrorKind::noInternetConnection, "NoInternetConnection", "generic", "FilterCallFailed",
         "No internet connection."},
    };
    // Ties the table to ConnectionError::kindCount, so a kind that raises the count fails here
    // until it gets a row. Only the length is compared; a duplicated row would not be noticed at
    // this point.
    ASSERT_EQ(std::size(rows), static_cast<std::size_t>(ConnectionError::kindCount));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw);
        // The details "x" make the joined texts visible. For noApiToken, description() is "No Api
        // token. x" and debugDescription() is "NoUserSet: No Api token. x", while errorMessage()
        // leaves the details out.
        const ConnectionError error(row.kind, VPNProtocol::wireguard, 7, "x");
        EXPECT_EQ(rawValue(row.kind), row.raw);
        EXPECT_EQ(errorKindFromRawValue(row.raw), row.kind);
        EXPECT_EQ(error.kindName(), row.name);
        EXPECT_EQ(category(row.kind), row.category);
        EXPECT_EQ(error.errorMessage(), row.message);
        EXPECT_EQ(error.description(), std::string(row.message) + " x");
        EXPECT_EQ(error.debugDescription(), std::string(row.raw) + ": " + row.message + " x");
    }
    // Neither the lower-camel name nor the capitalised enumerator name is accepted in place of the
    // raw text: the valid inputs are "TunnelStartFailed" and "NoUserSet".
    EXPECT_EQ(errorKindFromRawValue("tunnelStartFailed"), std::nullopt);
    EXPECT_EQ(errorKindFromRawValue("NoApiToken"), std::nullopt);
}

TEST(ConnectionErrorTest, DescriptionKeepsTheBlankWithEmptyDetailsAndLocalizedTexts) {
    // The separator is added even when there is nothing to follow it, so the result ends in a
    // blank. Trimming it would change the expected text.
    EXPECT_EQ(ConnectionError(ErrorKind::noApiToken, VPNProtocol::ikev2, std::nullopt, "").description(),
              "No Api token. ");
    // Protocol, server id and details stay fixed, so differences between the localized texts come
    // from the kind alone.
    const auto text = [](ErrorKind kind) {
        return ConnectionError(kind, VPNProtocol::ikev2, std::nullopt, "").localizedMessage();
    };
    EXPECT_EQ(text(ErrorKind::reconnectFailed),
              "An error occured while trying to reconnect to the vpn server.");
    EXPECT_EQ(text(ErrorKind::keychainAccessFailed),
              "Please allow keychain access to establish the vpn connection.");
    // This text names neither the helper nor its installation, unlike the two above, which are
    // specific to their kind.
    EXPECT_EQ(text(ErrorKind::helperNotInstalled),
              "An error occured while trying to establish the vpn connection.");
}

TEST(ConnectionErrorTest, JsonWithAndWithoutServerIdRoundTrips) {
    const ConnectionError withServer(ErrorKind::addKeyFailed, VPNProtocol::wireguard, 123, "timed out");
    // The comparison covers key order as well. A plain nlohmann::json object sorts its keys and
    // would put _vpnProtocol first, so toJson has to return a type that keeps insertion order.
    EXPECT_EQ(toJson(withServer).dump(),
              R"({"kind":"AddKeyFailed","_vpnProtocol":"wireguard","serverId":123,"details":"timed out"})");
    const ConnectionError withoutServer(ErrorKind::vpnManagerUnavailable, VPNProtocol::ikev2, std::nullopt,
                                        "");
    // A missing server id drops the key altogether instead of writing null, while empty details
    // are still written as "".
    EXPECT_EQ(toJson(withoutServer).dump(),
              R"({"kind":"VpnManagerUnavailable","_vpnProtocol":"ipsec","details":""})");
    for (const auto& error : {withServer, withoutServer}) {
        // Going through dumped text proves that the written form alone is enough to rebuild an
        // equal error. The parsed object no longer has the written key order, so reading must find
        // members by name.
        const auto read = connectionErrorFromJson(nlohmann::json::parse(toJson(error).dump()));
        ASSERT_TRUE(std::holds_alternative<ConnectionError>(read));
        EXPECT_EQ(std::get<ConnectionError>(read), error);
    }
}

TEST(ConnectionErrorTest, ReadingFailsAsAWhole) {
    struct Row {
        const char* name;
        const char* json;
        bool ok;
    };
    // kind, _vpnProtocol and details are required and must be valid; serverId may be absent or
    // null, but not text. The protocol is read strictly, so "ikev2" rejects the whole error
    // instead of falling back.
    const Row rows[] = {
        {"raw kind", R"({"kind":"TunnelStartFailed","_vpnProtocol":"wireguard","details":""})", true},
        {"null server id", R"({"kind":"NoUserSet","_vpnProtocol":"ipsec","serverId":null,"details":"d"})",
         true},
        {"lower-camel kind", R"({"kind":"tunnelStartFailed","_vpnProtocol":"wireguard","details":""})",
         false},
        {"unknown protocol", R"({"kind":"Unknown","_vpnProtocol":"ikev2","details":""})", false},
        {"missing details", R"({"kind":"Unknown","_vpnProtocol":"ipsec"})", false},
        {"missing protocol", R"({"kind":"Unknown","details":""})", false},
        {"server id as text", R"({"kind":"Unknown","_vpnProtocol":"ipsec","serverId":"1","details":""})",
         false},
        {"details as number", R"({"kind":"Unknown","_vpnProtocol":"ipsec","details":1})", false},
        {"not an object", R"(["Unknown"])", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row is well-formed JSON, so parse succeeds and a rejection comes from
        // connectionErrorFromJson.
        const auto read = connectionErrorFromJson(nlohmann::json::parse(row.json));
        EXPECT_EQ(std::holds_alternative<ConnectionError>(read), row.ok);
    }
    const auto read = connectionErrorFromJson(
        nlohmann::json::parse(R"({"kind":"TunnelStartFailed","_vpnProtocol":"wireguard","details":""})"));
    // The table only looks at which alternative is returned; this also checks the decoded kind.
    EXPECT_EQ(std::get<ConnectionError>(read).kind(), ErrorKind::tunnelStartFailed);
}

TEST(VPNServerTest, PicksTheFirstConfigurationOfItsOwnProtocol) {
    auto server = std::make_shared<test::TestServer>();
    auto ipsec = std::make_shared<test::TestConfiguration>();
    ipsec->type = VPNProtocol::ikev2;
    auto first = std::make_shared<test::TestConfiguration>();
    auto second = std::make_shared<test::TestConfiguration>();
    // The ikev2 entry stands first, so taking the front element without comparing types would
    // fail. Of the two remaining entries with equal type, the earlier one must win.
    server->configurations = {ipsec, first, second};
    EXPECT_EQ(server->vpnConfiguration(), first);
    server->type = VPNProtocol::ikev2;
    EXPECT_EQ(server->vpnConfiguration(), ipsec);
    server->type = VPNProtocol::openvpn;
    // Without a configuration of the server's type the answer is null, not some other protocol's
    // entry.
    EXPECT_EQ(server->vpnConfiguration(), nullptr);
}

TEST(VPNServerNoneTest, IsTheNullServer) {
    // Set before the server is constructed, because dnsName() below is "*." followed by this
    // domain.
    hv::test::ScopedEnv domain("HALVANE_VPN_SERVER_DOMAIN", "example.net");
    const VPNServerNone none;
    EXPECT_EQ(none.id(), 0);
    EXPECT_EQ(none.ip(), "0.0.0.0");
    // Reporting itself full and having no configuration marks the placeholder as unusable for a
    // connection, though it still answers each getter with a defined value.
    EXPECT_TRUE(none.isFull());
    EXPECT_EQ(none.vpnType(), VPNProtocol::ikev2);
    EXPECT_EQ(none.mtu(), std::nullopt);
    EXPECT_EQ(none.ipv6(), std::nullopt);
    EXPECT_EQ(none.apiName(), "None");
    EXPECT_EQ(none.dnsName(), "*.example.net");
    EXPECT_EQ(none.vpnConfiguration(), nullptr);
    EXPECT_EQ(none.description(), "VPNServerNone");
}

}  // namespace
}  // namespace hv::vpncore
