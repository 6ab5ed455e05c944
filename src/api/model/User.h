#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/model/Subscription.h"
#include "api/model/UserLocation.h"

namespace hv::api {

// The signed-in account, from the user call's answer (exact keys).
struct User {
    std::int64_t id = 0;
    bool cached = false;  // not coded
    std::string username;
    std::string creationDate;  // kept as the service's text
    std::optional<std::string> email;
    bool active = false;
    Subscription subscription;
    std::optional<UserLocation> location;  // any fault gives none
    std::optional<std::int64_t> activatedDevices;

    bool isFree() const { return subscription.product.plan.isFree; }

    // Strict on "id", "user_name", "active", "subscription", "user_email" (null or text) and
    // "activateddevices" (null or text; a JSON number fails the whole user).
    static User fromJson(const Json& value);
};

}  // namespace hv::api
