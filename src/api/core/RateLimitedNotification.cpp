/*
 * Posts rate-limit notifications whose object is a fixed address for the endpoint, taken from one
 * static array that is filled on first use.
 */
#include "api/core/RateLimitedNotification.h"

#include <array>
#include <string>

#include "api/core/ApiNotification.h"
#include "platform/NotificationCenter.h"

namespace hv::api {

const Endpoint* rateLimitedNotificationObject(Endpoint endpoint) {
    static const auto objects = [] {
        std::array<Endpoint, allEndpoints.size()> out{};
        for (size_t i = 0; i < allEndpoints.size(); ++i) out[i] = allEndpoints[i];
        return out;
    }();
    // The enum value is the index, so endpoint values must stay below allEndpoints.size().
    return &objects[static_cast<size_t>(endpoint)];
}

void postRateLimited(Endpoint endpoint) {
    NotificationCenter::defaultCenter().post(std::string(name(ApiNotification::RateLimited)),
                                             rateLimitedNotificationObject(endpoint),
                                             {{"endpoint", endpoint}});
}

}  // namespace hv::api
