/*
 * Translates protocols to and from their raw texts through one small table searched in both
 * directions; the JSON functions build on the same lookups.
 */
#include "vpncore/VPNProtocol.h"

#include <array>
#include <utility>

namespace hv::vpncore {
namespace {
constexpr std::array<std::pair<VPNProtocol, std::string_view>, 5> kRawValues{{
    {VPNProtocol::auto_, "auto"},
    {VPNProtocol::ikev2, "ipsec"},
    {VPNProtocol::openvpn, "openvpn"},
    {VPNProtocol::openvpn_tcp, "openvpn_tcp"},
    {VPNProtocol::wireguard, "wireguard"},
}};
}  // namespace

std::string_view rawValue(VPNProtocol protocol) {
    for (const auto& [value, text] : kRawValues) {
        if (value == protocol) return text;
    }
    // Reached just for a number outside the enum; it gets the raw text of defaultProtocol.
    return "ipsec";
}

std::optional<VPNProtocol> vpnProtocolFromRawValue(std::string_view text) {
    for (const auto& [value, raw] : kRawValues) {
        if (raw == text) return value;
    }
    return std::nullopt;
}

VPNProtocol vpnProtocolOrDefault(std::string_view text) {
    return vpnProtocolFromRawValue(text).value_or(defaultProtocol);
}

nlohmann::json toJson(VPNProtocol protocol) {
    return std::string(rawValue(protocol));
}

std::optional<VPNProtocol> vpnProtocolFromJson(const nlohmann::json& json) {
    // The type is tested first because get_ref throws on a non-string.
    if (!json.is_string()) return std::nullopt;
    return vpnProtocolFromRawValue(json.get_ref<const std::string&>());
}

}  // namespace hv::vpncore
