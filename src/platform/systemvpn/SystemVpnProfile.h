#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hv {

// The IKEv2 settings of the system VPN profile. The numbers keep the values the profile format has always
// used (authentication method 1 = certificate, DPD rate 3 = high, integrity 3 = SHA-256, encryption
// 4 = AES-256), so a stored profile reads the same everywhere.
struct Ikev2ProtocolSettings {
    int authenticationMethod = 0;
    bool useExtendedAuthentication = false;
    std::string localIdentifier;
    std::string remoteIdentifier;
    int deadPeerDetectionRate = 0;
    std::optional<std::int64_t> mtu;
    bool enablePFS = false;
    bool disconnectOnSleep = false;
    int ikeIntegrityAlgorithm = 0;
    int ikeEncryptionAlgorithm = 0;
    int childEncryptionAlgorithm = 0;
    int childIntegrityAlgorithm = 0;
    std::string serverAddress;
    std::string username;
    // A secret-store persistent reference; the password itself is never part of the profile.
    std::string passwordReference;
    std::optional<bool> includeAllNetworks;
    std::optional<bool> excludeLocalNetworks;

    bool operator==(const Ikev2ProtocolSettings&) const = default;
};

// One on-demand rule: connect on any interface (interfaceTypeMatch 0) is the only kind in use.
struct OnDemandRule {
    std::string action = "connect";
    int interfaceTypeMatch = 0;

    bool operator==(const OnDemandRule&) const = default;
};

// What the system VPN configuration stores: the profile the user sees and the tunnel is built from.
struct SystemVpnProfile {
    std::optional<Ikev2ProtocolSettings> protocolConfiguration;
    std::string localizedDescription;
    bool enabled = false;
    std::optional<std::vector<OnDemandRule>> onDemandRules;
    bool onDemandEnabled = false;

    bool operator==(const SystemVpnProfile&) const = default;
};

nlohmann::ordered_json toJson(const Ikev2ProtocolSettings& settings);
std::optional<Ikev2ProtocolSettings> ikev2ProtocolSettingsFromJson(const nlohmann::json& json);
nlohmann::ordered_json toJson(const SystemVpnProfile& profile);
// None when the text is not a profile (a damaged file reads as no profile).
std::optional<SystemVpnProfile> systemVpnProfileFromJson(const nlohmann::json& json);

}  // namespace hv
