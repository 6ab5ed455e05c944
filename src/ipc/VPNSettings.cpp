/*
 * Writes VPN settings as JSON, reads them back, checks them and renders them as WireGuard
 * configuration text. Decoding has two stages: vpnSettingsFromJson checks that the required
 * members are there with the right types, then validate checks the values. decodeVPNSettings runs
 * both. A caller of vpnSettingsFromJson alone has to call validate itself before
 * uapiConfiguration, which puts the strings into its lines unchecked.
 */
#include "ipc/VPNSettings.h"

#include <arpa/inet.h>

#include <cmath>

namespace hv::ipc {
namespace {

using Json = nlohmann::json;

VPNSettingsError missingOrWrong(const char* key) {
    return {std::string("member \"") + key + "\" is missing or has the wrong type"};
}

// A float with a whole value is accepted, so 1420.0 gives 1420, while 1420.5 and -1 give none. The
// range is tested before the cast because converting a double outside it is undefined behaviour.
std::optional<std::uint64_t> wholeNumber(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^64 itself does not fit.
        if (d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d) return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

// 64 digits are the 32 bytes of a WireGuard key. Upper-case digits are refused.
bool isLowerHexKey(const std::string& key) {
    if (key.size() != 64) return false;
    for (const char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool isIPAddress(const std::string& text) {
    in6_addr address{};
    return isIPv4Address(text) ||
           (text.find('\0') == std::string::npos && ::inet_pton(AF_INET6, text.c_str(), &address) == 1);
}

bool isPrefixLength(std::string_view text) {
    if (text.empty() || text.size() > 2) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // The limit of two digits keeps value below 100. A leading zero is refused as well: "0" and
    // "32" pass, "08" and "33" do not.
    return value <= 32 && !(text.size() == 2 && text[0] == '0');
}

}  // namespace

std::string VPNSettings::uapiConfiguration() const {
    std::string text;
    text += "private_key=" + privateKey + "\n";
    text += "listen_port=" + std::to_string(serverPort) + "\n";
    if (!peerIp.empty()) text += "replace_peers=true\n";
    text += "public_key=" + serverKey + "\n";
    text += "endpoint=" + serverIp + ":" + std::to_string(serverPort) + "\n";
    // The interval is not among the JSON members, so decoded settings keep the struct's default.
    text += "persistent_keepalive_interval=" + std::to_string(persistentKeepaliveInterval) + "\n";
    text += "replace_allowed_ips=true\n";
    text += "allowed_ip=" + prefix + "/" + std::to_string(subnet) + "\n";
    return text;
}

std::string VPNSettings::peerAddress() const {
    return peerIp.substr(0, peerIp.find('/'));
}

nlohmann::ordered_json toJson(const VPNSettings& settings) {
    // ordered_json keeps the members in the order they are added here, where plain json would sort
    // them by name.
    nlohmann::ordered_json json;
    json["subnet"] = settings.subnet;
    json["prefix"] = settings.prefix;
    json["serverKey"] = settings.serverKey;
    json["privateKey"] = settings.privateKey;
    json["serverIp"] = settings.serverIp;
    json["serverPort"] = settings.serverPort;
    // An unset mtu is left out rather than written as null.
    if (settings.mtu) json["mtu"] = *settings.mtu;
    json["peerIp"] = settings.peerIp;
    json["dnsServers"] = settings.dnsServers;
    return json;
}

std::string encodeVPNSettings(const VPNSettings& settings) {
    return toJson(settings).dump();
}

std::variant<VPNSettings, VPNSettingsError> vpnSettingsFromJson(const Json& json) {
    if (!json.is_object()) return VPNSettingsError{"not a JSON object"};
    VPNSettings settings;

    const auto number = [&](const char* key, std::uint64_t& into) {
        const auto it = json.find(key);
        if (it == json.end()) return false;
        const auto value = wholeNumber(*it);
        if (value) into = *value;
        return value.has_value();
    };
    const auto text = [&](const char* key, std::string& into) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return false;
        into = it->get<std::string>();
        return true;
    };

    if (!number("subnet", settings.subnet)) return missingOrWrong("subnet");
    if (!text("prefix", settings.prefix)) return missingOrWrong("prefix");
    if (!text("serverKey", settings.serverKey)) return missingOrWrong("serverKey");
    if (!text("privateKey", settings.privateKey)) return missingOrWrong("privateKey");
    if (!text("serverIp", settings.serverIp)) return missingOrWrong("serverIp");
    if (!number("serverPort", settings.serverPort)) return missingOrWrong("serverPort");
    if (!text("peerIp", settings.peerIp)) return missingOrWrong("peerIp");

    const auto dns = json.find("dnsServers");
    if (dns == json.end() || !dns->is_array()) return missingOrWrong("dnsServers");
    // The array may be empty, but one entry that is not a string refuses the settings as a whole.
    for (const auto& server : *dns) {
        if (!server.is_string()) return missingOrWrong("dnsServers");
        settings.dnsServers.push_back(server.get<std::string>());
    }

    // mtu is optional: a missing member, a null or a value that is not a whole number leaves it
    // unset.
    if (const auto mtu = json.find("mtu"); mtu != json.end()) settings.mtu = wholeNumber(*mtu);
    return settings;
}

std::variant<VPNSettings, VPNSettingsError> decodeVPNSettings(std::string_view data) {
    const Json json = Json::parse(data, nullptr, false);
    if (json.is_discarded()) return VPNSettingsError{"not valid JSON"};
    auto decoded = vpnSettingsFromJson(json);
    // An error from the first stage skips this block and is returned unchanged below.
    if (const auto* settings = std::get_if<VPNSettings>(&decoded)) {
        if (auto error = validate(*settings)) return *error;
    }
    return decoded;
}

// Stops at the first value that fails. The error texts name the member but not the refused value,
// so a private key does not end up in them.
std::optional<VPNSettingsError> validate(const VPNSettings& s) {
    if (s.subnet > 32) return VPNSettingsError{"subnet is not a prefix length from 0 to 32"};
    if (!isIPv4Address(s.prefix)) return VPNSettingsError{"prefix is not an IPv4 address"};
    if (!isLowerHexKey(s.serverKey))
        return VPNSettingsError{"serverKey is not 64 lower-case hexadecimal digits"};
    if (!isLowerHexKey(s.privateKey)) {
        return VPNSettingsError{"privateKey is not 64 lower-case hexadecimal digits"};
    }
    if (!isIPv4Address(s.serverIp)) return VPNSettingsError{"serverIp is not an IPv4 address"};
    if (s.serverPort < 1 || s.serverPort > 65535)
        return VPNSettingsError{"serverPort is not from 1 to 65535"};
    if (s.mtu && (*s.mtu < VPNSettings::minimumMtu || *s.mtu > VPNSettings::maximumMtu)) {
        return VPNSettingsError{"mtu is not from " + std::to_string(VPNSettings::minimumMtu) + " to " +
                                std::to_string(VPNSettings::maximumMtu)};
    }
    const auto slash = s.peerIp.find('/');
    if (!isIPv4Address(s.peerAddress()) ||
        (slash != std::string::npos && !isPrefixLength(std::string_view(s.peerIp).substr(slash + 1)))) {
        return VPNSettingsError{"peerIp is not an IPv4 address with an optional prefix length"};
    }
    // Unlike serverIp and peerIp, these may also be IPv6 addresses, and the list may be empty.
    for (const auto& server : s.dnsServers) {
        if (!isIPAddress(server))
            return VPNSettingsError{"dnsServers holds a value that is not an IP address"};
    }
    return std::nullopt;
}

bool isIPv4Address(const std::string& text) {
    in_addr address{};
    // The NUL test comes first because inet_pton would stop at the NUL and ignore what follows it.
    return text.find('\0') == std::string::npos && ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace hv::ipc
