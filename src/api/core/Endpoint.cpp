/*
 * Maps endpoints to their path and case name, and paths back to endpoints, through one constant
 * table. The numeric value of the enumerator is the row index, so the rows must stay in the order
 * of the enum.
 */
#include "api/core/Endpoint.h"

namespace hv::api {
namespace {
struct Names {
    std::string_view raw;
    std::string_view name;
};

// A row too many does not compile, but a missing one would leave empty texts at the end.
constexpr std::array<Names, allEndpoints.size()> names = {{
    {"users/me/authtoken", "usersMeAuthtoken"},
    {"servers", "servers"},
    {"servers/dip", "serversDip"},
    {"users/me/access_tokens", "usersMeAccessTokens"},
    {"oauth/access_token", "oauthAccessToken"},
    {"users", "users"},
    {"status", "status"},
    {"users/me", "usersMe"},
    {"v1/public/ips/tokens", "dipUpdate"},
    {"dip/prolong", "dipProlong"},
    {"servers/meta", "serversMeta"},
}};
}  // namespace

std::string_view rawValue(Endpoint endpoint) {
    return names[static_cast<std::size_t>(endpoint)].raw;
}

std::string_view caseName(Endpoint endpoint) {
    return names[static_cast<std::size_t>(endpoint)].name;
}

std::optional<Endpoint> endpointFromRawValue(std::string_view raw) {
    for (Endpoint e : allEndpoints) {
        if (rawValue(e) == raw) return e;
    }
    return std::nullopt;
}

}  // namespace hv::api
