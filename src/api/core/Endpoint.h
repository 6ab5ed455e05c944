#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace hv::api {

// One operation of the REST API, named by the path appended to the base URL. Also the key of rate limits and
// the object of the "RateLimited" notification.
enum class Endpoint : int {
    usersMeAuthtoken = 0,
    servers = 1,
    serversDip = 2,
    usersMeAccessTokens = 3,
    oauthAccessToken = 4,
    users = 5,
    status = 6,
    usersMe = 7,
    dipUpdate = 8,
    dipProlong = 9,
    serversMeta = 10,
};

inline constexpr std::array<Endpoint, 11> allEndpoints = {
    Endpoint::usersMeAuthtoken, Endpoint::servers,    Endpoint::serversDip, Endpoint::usersMeAccessTokens,
    Endpoint::oauthAccessToken, Endpoint::users,      Endpoint::status,     Endpoint::usersMe,
    Endpoint::dipUpdate,        Endpoint::dipProlong, Endpoint::serversMeta};

// The path, e.g. "users/me/access_tokens".
std::string_view rawValue(Endpoint endpoint);
// Exact, case-sensitive match of a path; anything else gives no endpoint.
std::optional<Endpoint> endpointFromRawValue(std::string_view raw);
// The case name ("serversMeta"), used in log lines.
std::string_view caseName(Endpoint endpoint);

}  // namespace hv::api

template <>
struct std::hash<hv::api::Endpoint> {
    std::size_t operator()(hv::api::Endpoint e) const noexcept {
        return std::hash<int>()(static_cast<int>(e));
    }
};
