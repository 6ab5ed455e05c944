/*
 * Turns the VPN profile into JSON and back, so that what saveToPreferences writes is what
 * loadFromPreferences gets again. Writing goes from the profile down to its protocol settings, key
 * by key. Reading takes the same path but is all or nothing: a required key that is missing, or a
 * value of the wrong type, makes the whole profile read as none. Optional values may be absent or
 * null. Keys the reader does not ask for are ignored.
 */
#include "platform/systemvpn/SystemVpnProfile.h"

namespace hv {
namespace {

// Takes a required value: false when the key is missing or its JSON type is not that of T, and
// `into` then keeps what it had.
template <typename T>
bool read(const nlohmann::json& json, const char* key, T& into) {
    const auto it = json.find(key);
    if (it == json.end()) return false;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
    } else {
        // A number written with a fraction is no integer here: 3 is taken, 3.0 is refused.
        if (!it->is_number_integer()) return false;
    }
    // Reached only once the type has matched, so get() has no type error to throw.
    into = it->get<T>();
    return true;
}

// True means "nothing wrong", not "found": a missing or null key leaves `into` as it was. With
// mtu, 1400 is stored, null is passed over, and "1400" in quotes gives false and so fails the
// settings.
template <typename T>
bool readOptional(const nlohmann::json& json, const char* key, std::optional<T>& into) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    T value{};
    if (!read(json, key, value)) return false;
    into = value;
    return true;
}

}  // namespace

// The unset optionals get no key at all, which readOptional takes as unset again. The ordered type
// keeps the keys in the order they are assigned here.
nlohmann::ordered_json toJson(const Ikev2ProtocolSettings& s) {
    nlohmann::ordered_json json;
    json["authenticationMethod"] = s.authenticationMethod;
    json["useExtendedAuthentication"] = s.useExtendedAuthentication;
    json["localIdentifier"] = s.localIdentifier;
    json["remoteIdentifier"] = s.remoteIdentifier;
    json["deadPeerDetectionRate"] = s.deadPeerDetectionRate;
    if (s.mtu) json["mtu"] = *s.mtu;
    json["enablePFS"] = s.enablePFS;
    json["disconnectOnSleep"] = s.disconnectOnSleep;
    json["ikeIntegrityAlgorithm"] = s.ikeIntegrityAlgorithm;
    json["ikeEncryptionAlgorithm"] = s.ikeEncryptionAlgorithm;
    json["childEncryptionAlgorithm"] = s.childEncryptionAlgorithm;
    json["childIntegrityAlgorithm"] = s.childIntegrityAlgorithm;
    json["serverAddress"] = s.serverAddress;
    json["username"] = s.username;
    json["passwordReference"] = s.passwordReference;
    if (s.includeAllNetworks) json["includeAllNetworks"] = *s.includeAllNetworks;
    if (s.excludeLocalNetworks) json["excludeLocalNetworks"] = *s.excludeLocalNetworks;
    return json;
}

std::optional<Ikev2ProtocolSettings> ikev2ProtocolSettingsFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    Ikev2ProtocolSettings s;
    // The chain stops at the first key that fails. The defaults in the struct do not stand in for
    // a missing key, so a new field added with read() makes profiles stored before it unreadable;
    // readOptional() would let them through.
    const bool ok = read(json, "authenticationMethod", s.authenticationMethod) &&
                    read(json, "useExtendedAuthentication", s.useExtendedAuthentication) &&
                    read(json, "localIdentifier", s.localIdentifier) &&
                    read(json, "remoteIdentifier", s.remoteIdentifier) &&
                    read(json, "deadPeerDetectionRate", s.deadPeerDetectionRate) &&
                    readOptional(json, "mtu", s.mtu) && read(json, "enablePFS", s.enablePFS) &&
                    read(json, "disconnectOnSleep", s.disconnectOnSleep) &&
                    read(json, "ikeIntegrityAlgorithm", s.ikeIntegrityAlgorithm) &&
                    read(json, "ikeEncryptionAlgorithm", s.ikeEncryptionAlgorithm) &&
                    read(json, "childEncryptionAlgorithm", s.childEncryptionAlgorithm) &&
                    read(json, "childIntegrityAlgorithm", s.childIntegrityAlgorithm) &&
                    read(json, "serverAddress", s.serverAddress) && read(json, "username", s.username) &&
                    read(json, "passwordReference", s.passwordReference) &&
                    readOptional(json, "includeAllNetworks", s.includeAllNetworks) &&
                    readOptional(json, "excludeLocalNetworks", s.excludeLocalNetworks);
    if (!ok) return std::nullopt;
    return s;
}

nlohmann::ordered_json toJson(const SystemVpnProfile& profile) {
    nlohmann::ordered_json json;
    // Without settings the key is still written, as null: a default-constructed JSON value is
    // null.
    json["protocolConfiguration"] =
        profile.protocolConfiguration ? toJson(*profile.protocolConfiguration) : nlohmann::ordered_json();
    json["localizedDescription"] = profile.localizedDescription;
    json["enabled"] = profile.enabled;
    if (profile.onDemandRules) {
        json["onDemandRules"] = nlohmann::ordered_json::array();
        for (const auto& rule : *profile.onDemandRules) {
            // Two pairs that each begin with a string become an object, not an array of arrays.
            json["onDemandRules"].push_back(nlohmann::ordered_json{
                {"action", rule.action}, {"interfaceTypeMatch", rule.interfaceTypeMatch}});
        }
    } else {
        json["onDemandRules"] = nullptr;
    }
    json["onDemandEnabled"] = profile.onDemandEnabled;
    return json;
}

std::optional<SystemVpnProfile> systemVpnProfileFromJson(const nlohmann::json& json) {
    // Also catches text that did not parse: the load parses without exceptions, and the discarded
    // value that gives is not an object.
    if (!json.is_object()) return std::nullopt;
    SystemVpnProfile profile;
    if (const auto it = json.find("protocolConfiguration"); it != json.end() && !it->is_null()) {
        profile.protocolConfiguration = ikev2ProtocolSettingsFromJson(*it);
        // Settings that are present but damaged refuse the profile, unlike settings that are
        // absent.
        if (!profile.protocolConfiguration) return std::nullopt;
    }
    if (!read(json, "localizedDescription", profile.localizedDescription) ||
        !read(json, "enabled", profile.enabled) || !read(json, "onDemandEnabled", profile.onDemandEnabled)) {
        return std::nullopt;
    }
    if (const auto it = json.find("onDemandRules"); it != json.end() && !it->is_null()) {
        if (!it->is_array()) return std::nullopt;
        // Made before the loop, so that [] reads as an empty list and stays distinct from null,
        // which means no list.
        profile.onDemandRules.emplace();
        for (const auto& item : *it) {
            OnDemandRule rule;
            if (!item.is_object() || !read(item, "action", rule.action) ||
                !read(item, "interfaceTypeMatch", rule.interfaceTypeMatch)) {
                // One bad rule refuses the profile rather than being left out of the list.
                return std::nullopt;
            }
            profile.onDemandRules->push_back(rule);
        }
    }
    return profile;
}

}  // namespace hv
