/*
 * Keeps the texts of the protocols in one table indexed by the enum's number, and turns a raw
 * value back into a protocol by searching that table.
 */
#include "api/core/APIProtocol.h"

#include <array>

namespace hv::api {
namespace {
struct Words {
    std::string_view raw, display, prefix, shortName;
};
// The rows stand in the order of the enum's values 0 to 4. A row out of place would give a
// protocol another one's words and also decode its raw value wrongly.
constexpr std::array<Words, 5> words = {{
    {"auto", "Auto", "utun", "auto"},
    {"ipsec", "IKEv2", "ipsec", "ike"},
    {"openvpn", "Not Supported", "utun", "openvpn"},
    {"openvpn_tcp", "Not Supported", "utun", "openvpn"},
    {"wireguard", "WireGuard\u00AE", "utun", "wireguard"},
}};
const Words& of(APIProtocol p) {
    return words[static_cast<std::size_t>(p)];
}
}  // namespace

std::string_view rawValue(APIProtocol protocol) {
    return of(protocol).raw;
}
std::string_view displayName(APIProtocol protocol) {
    return of(protocol).display;
}
std::string_view interfacePrefix(APIProtocol protocol) {
    return of(protocol).prefix;
}
std::string_view shortName(APIProtocol protocol) {
    return of(protocol).shortName;
}

// Only the raw texts differ in every row, so only they can be reversed: "ipsec" is found at index
// 1 and gives ikev2.
std::optional<APIProtocol> apiProtocolFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].raw == raw) return static_cast<APIProtocol>(i);
    }
    return std::nullopt;
}

// Limits what is offered, not what decodes: "openvpn" is still accepted by decodeAPIProtocol.
const std::vector<APIProtocol>& availableProtocols() {
    static const std::vector<APIProtocol> list = {APIProtocol::ikev2, APIProtocol::wireguard};
    return list;
}

APIProtocol decodeAPIProtocol(const Json& value) {
    // Must come first, since get_ref needs a value that really is a string.
    if (!value.is_string()) json::throwTypeMismatch("", "String");
    if (auto p = apiProtocolFromRawValue(value.get_ref<const std::string&>())) return *p;
    throw DecodingError{
        DecodingError::Kind::dataCorrupted, "",
        "Cannot initialize APIProtocol from invalid String value " + value.get<std::string>()};
}

}  // namespace hv::api
