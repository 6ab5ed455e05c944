#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "api/model/User.h"

namespace hv {

// What the banner content server is told about this installation and its user.
struct BannerTargeting {
    std::optional<std::int64_t> connectionAttempts;     // "connectionAttemptsTotal"
    std::optional<std::int64_t> successfulConnections;  // "totalSuccesfullConnections"
    std::optional<std::int64_t> applicationLaunches;    // "appLaunches"
    std::string language;                               // the locale's language code; empty when it has none
    std::string region;                                 // the locale's region code; empty when it has none
    std::string osVersion;
    std::optional<api::User> user;  // the signed-in user
    std::string appBuild;           // empty when unknown
    std::string randomId;

    // The thirteen named texts sent with the banner page's address. Defaults keep the service's two
    // spellings: "unknown", and "unkown" for the plan type and the product id.
    std::map<std::string, std::string> parameters() const;
};

}  // namespace hv
