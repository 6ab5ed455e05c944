#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "api/core/JsonReading.h"

namespace hv::api {

// The VPN protocol servers are asked for, in the API's words. The raw value of ikev2 is "ipsec".
enum class APIProtocol : int { auto_ = 0, ikev2 = 1, openvpn = 2, openvpn_tcp = 3, wireguard = 4 };

std::string_view rawValue(APIProtocol protocol);
// Exact, case-sensitive match of the five raw values.
std::optional<APIProtocol> apiProtocolFromRawValue(std::string_view raw);
std::string_view displayName(APIProtocol protocol);
std::string_view interfacePrefix(APIProtocol protocol);
std::string_view shortName(APIProtocol protocol);

// The protocols the settings offer, in order.
const std::vector<APIProtocol>& availableProtocols();
// Used when a stored protocol is missing or not recognised.
inline constexpr APIProtocol defaultProtocol = APIProtocol::ikev2;

// A JSON string holding one of the raw values; anything else throws DecodingError (dataCorrupted).
APIProtocol decodeAPIProtocol(const Json& value);

// Which kind of list a server filter selects. Nothing takes or returns it yet.
enum class ServerFilterType : int { country = 0, profile = 1, proto = 2, best = 3 };

}  // namespace hv::api
