/*
 * Builds the account record from one JSON object. A fault in a strict field throws out of the
 * whole decode, while a fault in the location costs only that field.
 */
#include "api/model/User.h"

namespace hv::api {

User User::fromJson(const Json& value) {
    const Json& object = json::object(value, "User");
    User user;
    user.id = json::requiredInt(object, "id");
    user.username = json::requiredString(object, "user_name");
    // Only the number 1 means active; 0 or 2 gives false.
    user.active = json::requiredInt(object, "active") == 1;
    user.subscription = Subscription::fromJson(json::required(object, "subscription"));
    if (const Json* location = json::find(object, "location")) {
        try {
            user.location = UserLocation::fromJson(*location);
        } catch (const DecodingError&) {
            // An incomplete location leaves the user without one.
        }
    }
    user.email = json::optionalString(object, "user_email");
    user.creationDate = json::stringOrNone(object, "creationdate").value_or("");
    // Empty text is skipped before parsing, so it leaves the count unset.
    if (auto devices = json::optionalString(object, "activateddevices"); devices && !devices->empty()) {
        user.activatedDevices = parseDecimalInt(*devices);
    }
    return user;
}

}  // namespace hv::api
