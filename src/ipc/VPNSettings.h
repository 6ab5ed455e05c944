#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace hv::ipc {

// Everything needed to bring up one WireGuard tunnel, as the application sends it (JSON) and as the
// user-space device receives it (UAPI configuration text).
struct VPNSettings {
    // Prefix length of the allowed-IP range.
    std::uint64_t subnet = 0;
    // Network address of the allowed-IP range.
    std::string prefix;
    // WireGuard keys as 64 lower-case hexadecimal digits (the UAPI form).
    std::string serverKey;
    std::string privateKey;
    std::string serverIp;
    // The server's UDP port, also the tunnel's local listening port.
    std::uint64_t serverPort = 0;
    // None means the tunnel's default MTU.
    std::optional<std::uint64_t> mtu;
    // The client's address inside the tunnel, possibly with "/<prefix length>".
    std::string peerIp;
    std::vector<std::string> dnsServers;

    static constexpr std::uint64_t defaultMtu = 1280;
    static constexpr std::uint64_t minimumMtu = 576;
    static constexpr std::uint64_t maximumMtu = 9000;
    static constexpr int persistentKeepaliveInterval = 25;

    // The UAPI `set` body: one line per setting, each ended by "\n", without the "set=1" line and the
    // closing empty line (the device adds those).
    std::string uapiConfiguration() const;
    // peerIp up to its first "/".
    std::string peerAddress() const;

    bool operator==(const VPNSettings&) const = default;
};

// Why a record is refused before any of it reaches a command or the device.
struct VPNSettingsError {
    std::string reason;
};

// Compact JSON, members in the order the application writes them; "mtu" left out when none.
nlohmann::ordered_json toJson(const VPNSettings& settings);
std::string encodeVPNSettings(const VPNSettings& settings);

// Reads the JSON form: every member but "mtu" is required with its type (whole non-negative numbers for
// "subnet" and "serverPort"); an unusable "mtu" reads as none. Does not validate the values.
std::variant<VPNSettings, VPNSettingsError> vpnSettingsFromJson(const nlohmann::json& json);
// Parses, reads and validates the bytes the application sent.
std::variant<VPNSettings, VPNSettingsError> decodeVPNSettings(std::string_view data);

// The helper runs commands as root with these values: each must be what its field promises (IPv4 addresses,
// hexadecimal keys, a real port, an MTU and prefix lengths in range). The reason names the first bad field.
std::optional<VPNSettingsError> validate(const VPNSettings& settings);

// A dotted-quad IPv4 address and nothing else.
bool isIPv4Address(const std::string& text);

}  // namespace hv::ipc
