/*
 * Keeps the fixed texts of each error kind in one table, with the conversions that read it, the
 * error value's own texts and its JSON form. Lookups by kind index the table directly, while the
 * lookup by raw text scans it. Writing and reading JSON both use the table's raw text, so the two
 * directions share one spelling. Reading reports its first problem as a text instead of throwing.
 */
#include "vpncore/ConnectionError.h"

#include <array>

namespace hv::vpncore {
namespace {

// One row of the table. The views point at string literals, so the texts returned by the lookups
// stay valid for the whole run.
struct KindRow {
    ErrorKind kind;
    // Has to be unique, since the reverse lookup returns the first match. It need not follow the
    // enumerator's spelling: noApiToken has "NoUserSet" and addKeyUrlBuildFailed has
    // "AddKeyUrlBuildError".
    std::string_view raw;
    // Many kinds share "generic" here, so a name cannot be turned back into a kind.
    std::string_view name;
    std::string_view category;
    std::string_view message;
};

// The texts below are matched by analytics and the user-facing layers; spellings are kept as they are.
constexpr std::array<KindRow, ConnectionError::kindCount> kKinds{{
    {ErrorKind::generic, "Unknown", "generic", "Unknown", "generic"},
    {ErrorKind::tunnelStartFailed, "TunnelStartFailed", "tunnelStartFailed", "ConnectFailed",
     "tunnelStartFailed"},
    {ErrorKind::configurationError, "ConfigurationError", "configurationError", "PrecheckFailed",
     "configurationError"},
    {ErrorKind::vpnManagerUnavailable, "VpnManagerUnavailable", "vpnManagerUnavailable", "ConnectFailed",
     "vpnManagerUnavailable"},
    {ErrorKind::keychainAccessFailed, "KeychainAccessFailed", "keychainAccessFailed", "PrecheckFailed",
     "keychainAccessFailed"},
    {ErrorKind::helperNotInstalled, "HelperNotInstalled", "generic", "PrecheckFailed", "helperNotInstalled"},
    {ErrorKind::reconnectFailed, "ReconnectFailed", "reconnectFailed", "ConnectFailed", "reconnectFailed"},
    {ErrorKind::noNetworkConfigurationError, "NoNetworkConfigurationError", "generic", "PrecheckFailed",
     "Server has no configuration for the requested protocol."},
    {ErrorKind::noTunnelProviderProtocol, "NoTunnelProviderProtocol", "generic", "ConnectFailed",
     "ProtocolConfiguration is not a NETunnelProviderProtocol."},
    {ErrorKind::noApiToken, "NoUserSet", "generic", "PrecheckFailed", "No Api token."},
    {ErrorKind::cannotReadServerFromUserDefaults, "CannotReadServerFromUserDefaults", "generic",
     "PrecheckFailed", "Cannot read server from user defaults."},
    {ErrorKind::cannotDecodeServer, "CannotDecodeServer", "generic", "PrecheckFailed",
     "Cannot decode server."},
    {ErrorKind::noServerToConnect, "NoServerToConnect", "generic", "PrecheckFailed", "No server to connect."},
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
}};

// Uses the enumerator's number as the index, so row n has to describe the kind with value n:
// connectionDropped is 24 and sits at index 24. A new kind needs its enumerator, a row at the same
// position and a larger kindCount. A negative value becomes a huge size_t and, like one past the
// end, gets row 0, generic.
const KindRow& row(ErrorKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kKinds.size() ? kKinds[index] : kKinds[0];
}

}  // namespace

std::string_view rawValue(ErrorKind kind) {
    return row(kind).raw;
}

// Compares the whole text, case included: "Unknown" gives generic, "unknown" gives none.
std::optional<ErrorKind> errorKindFromRawValue(std::string_view text) {
    for (const auto& r : kKinds) {
        if (r.raw == text) return r.kind;
    }
    return std::nullopt;
}

std::string_view kindName(ErrorKind kind) {
    return row(kind).name;
}

std::string_view category(ErrorKind kind) {
    return row(kind).category;
}

std::string_view errorMessage(ErrorKind kind) {
    return row(kind).message;
}

ConnectionError::ConnectionError(ErrorKind kind, VPNProtocol vpnProtocol,
                                 std::optional<std::int64_t> serverId, std::string details)
    : kind_(kind), vpnProtocol_(vpnProtocol), serverId_(serverId), details_(std::move(details)) {}

std::string ConnectionError::errorMessage() const {
    // The qualifier is needed: inside the class the plain name finds the member function, which
    // hides the free one. kindName() does the same.
    return std::string(vpncore::errorMessage(kind_));
}

std::string ConnectionError::description() const {
    // With empty details the text still ends in the blank.
    return errorMessage() + " " + details_;
}

std::string ConnectionError::debugDescription() const {
    // A generic error with details "x" gives "Unknown: generic x".
    return std::string(rawValue(kind_)) + ": " + errorMessage() + " " + details_;
}

std::string ConnectionError::kindName() const {
    return std::string(vpncore::kindName(kind_));
}

// Chosen by kind alone; the details and the server do not enter the text. These sentences are
// separate from the table's messages, so changing one leaves the other as it was.
std::string ConnectionError::localizedMessage() const {
    // No translation tables ship yet: the English defaults are the texts.
    switch (kind_) {
        case ErrorKind::reconnectFailed:
            return "An error occured while trying to reconnect to the vpn server.";
        case ErrorKind::keychainAccessFailed:
            return "Please allow keychain access to establish the vpn connection.";
        default:
            return "An error occured while trying to establish the vpn connection.";
    }
}

// A kind not listed here, including one added later, falls to the default and is taken as possibly
// the server's, so a new failure of the machine itself has to be added by hand.
bool failsEveryServer(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::vpnManagerUnavailable:
        case ErrorKind::keychainAccessFailed:
        case ErrorKind::helperNotInstalled:
        case ErrorKind::noApiToken:
        case ErrorKind::keyGenerationFailed:
        case ErrorKind::noTunnelProviderProtocol:
        case ErrorKind::unsupportedProtocol:
            return true;
        default:
            return false;
    }
}

nlohmann::ordered_json toJson(const ConnectionError& error) {
    // ordered_json keeps the order of insertion; the plain json type would sort the members by
    // key.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["kind"] = std::string(rawValue(error.kind()));
    json["_vpnProtocol"] = error.vpnProtocol();
    if (error.serverId()) json["serverId"] = *error.serverId();
    json["details"] = error.details();
    return json;
}

// Checks the kind, the protocol, the server id and the details in that order and returns at the
// first failure, so input with several problems names just one. Each type is tested before the
// value is read, because the library throws on a mismatched type. Members with other names are
// ignored.
std::variant<ConnectionError, std::string> connectionErrorFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::string("not an object");
    const auto kindIt = json.find("kind");
    if (kindIt == json.end() || !kindIt->is_string()) return std::string("\"kind\" missing or not a string");
    const auto kind = errorKindFromRawValue(kindIt->get_ref<const std::string&>());
    if (!kind) return "unknown kind \"" + kindIt->get<std::string>() + "\"";
    const auto protocolIt = json.find("_vpnProtocol");
    if (protocolIt == json.end()) return std::string("\"_vpnProtocol\" missing");
    const auto protocol = vpnProtocolFromJson(*protocolIt);
    if (!protocol) return std::string("\"_vpnProtocol\" is not a protocol");
    std::optional<std::int64_t> serverId;
    if (const auto it = json.find("serverId"); it != json.end() && !it->is_null()) {
        if (!it->is_number_integer()) return std::string("\"serverId\" is not an integer");
        // Parsed non-negative integers are stored as unsigned, so 9223372036854775808 would turn
        // negative when read as int64_t. 9223372036854775807 is still accepted, and negative ids
        // skip this test.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::string("\"serverId\" is out of range");
        }
        serverId = it->get<std::int64_t>();
    }
    const auto detailsIt = json.find("details");
    if (detailsIt == json.end() || !detailsIt->is_string()) {
        return std::string("\"details\" missing or not a string");
    }
    return ConnectionError(*kind, *protocol, serverId, detailsIt->get<std::string>());
}

}  // namespace hv::vpncore
