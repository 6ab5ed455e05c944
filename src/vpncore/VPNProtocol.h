#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv::vpncore {

// The tunnel protocol of a connection. The raw texts are what the API, the stored "selectedProtocol"
// preference and every JSON form carry; IKEv2 is "ipsec".
enum class VPNProtocol : int {
    auto_ = 0,
    ikev2 = 1,
    openvpn = 2,
    openvpn_tcp = 3,
    wireguard = 4,
};

inline constexpr VPNProtocol defaultProtocol = VPNProtocol::ikev2;

std::string_view rawValue(VPNProtocol protocol);
// Exact, case-sensitive match of a raw text.
std::optional<VPNProtocol> vpnProtocolFromRawValue(std::string_view text);
// Every stored or foreign protocol text goes through here: an unknown text is the default protocol.
VPNProtocol vpnProtocolOrDefault(std::string_view text);

// JSON: the raw text as a single string. Reading is strict: anything but one of the five raw texts is an
// error.
nlohmann::json toJson(VPNProtocol protocol);
std::optional<VPNProtocol> vpnProtocolFromJson(const nlohmann::json& json);

}  // namespace hv::vpncore
