#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "vpncore/VPNProtocol.h"

namespace hv::vpncore {

// One failed connection attempt: what went wrong, with which protocol, on which server, and details.
class ConnectionError {
  public:
    // Declaration order is the order of the kinds' table; the raw values are what JSON and analytics carry.
    enum class ErrorKind : int {
        generic = 0,
        tunnelStartFailed = 1,
        configurationError = 2,
        vpnManagerUnavailable = 3,
        keychainAccessFailed = 4,
        helperNotInstalled = 5,
        reconnectFailed = 6,
        noNetworkConfigurationError = 7,
        noTunnelProviderProtocol = 8,
        noApiToken = 9,
        cannotReadServerFromUserDefaults = 10,
        cannotDecodeServer = 11,
        noServerToConnect = 12,
        unsupportedProtocol = 13,
        keyGenerationFailed = 14,
        addKeyUrlBuildFailed = 15,
        addKeyFailed = 16,
        addKeyResponseError = 17,
        addKeyResponseParseError = 18,
        networkConfigurationFailed = 19,
        noSocketFiledescriptor = 20,
        noWireguardSocket = 21,
        udpInboundConnectionIssue = 22,
        udpOutboundConnectionIssue = 23,
        connectionDropped = 24,
        noInternetConnection = 25,
    };
    static constexpr int kindCount = 26;

    ConnectionError(ErrorKind kind, VPNProtocol vpnProtocol, std::optional<std::int64_t> serverId,
                    std::string details);

    ErrorKind kind() const { return kind_; }
    VPNProtocol protocol() const { return vpnProtocol_; }
    // The raw text of the protocol.
    std::string vpnProtocol() const { return std::string(rawValue(vpnProtocol_)); }
    std::optional<std::int64_t> serverId() const { return serverId_; }
    const std::string& details() const { return details_; }
    void setDetails(std::string details) { details_ = std::move(details); }

    // The English message of the kind.
    std::string errorMessage() const;
    // The message, a blank, the details.
    std::string description() const;
    // The kind's raw value, ": ", the message, a blank, the details.
    std::string debugDescription() const;
    // What the connection tracker receives as the failure's description.
    std::string kindName() const;
    std::string localizedMessage() const;

    bool operator==(const ConnectionError&) const = default;

  private:
    ErrorKind kind_;
    VPNProtocol vpnProtocol_;
    std::optional<std::int64_t> serverId_;
    std::string details_;
};

using ErrorKind = ConnectionError::ErrorKind;

std::string_view rawValue(ErrorKind kind);
std::optional<ErrorKind> errorKindFromRawValue(std::string_view text);
std::string_view kindName(ErrorKind kind);
// The service-quality event name of the kind.
std::string_view category(ErrorKind kind);
std::string_view errorMessage(ErrorKind kind);
// A failure of this machine (IPsec daemon, helper, keychain, credentials, key generation) that trying another
// server cannot mend; the others may be the server's.
bool failsEveryServer(ErrorKind kind);

// {"kind", "_vpnProtocol", ["serverId"], "details"} in this order; "serverId" left out when none.
nlohmann::ordered_json toJson(const ConnectionError& error);
// Fails as a whole on a missing or mistyped member, an unknown kind or protocol; "serverId" may be missing
// or null.
std::variant<ConnectionError, std::string> connectionErrorFromJson(const nlohmann::json& json);

}  // namespace hv::vpncore
