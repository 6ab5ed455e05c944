/*
 * Converts a location between its JSON object and the struct, using the same six keys in both
 * directions, so fromJson looks for what toJson writes.
 */
#include "api/model/UserLocation.h"

namespace hv::api {

UserLocation UserLocation::fromJson(const Json& value) {
    const Json& object = json::object(value, "UserLocation");
    UserLocation out;
    out.ip = json::requiredString(object, "ip");
    out.country = json::requiredString(object, "countryname");
    out.countryCode = json::requiredString(object, "countrycode");
    out.city = json::optionalString(object, "city");
    out.latitude = json::optionalDouble(object, "latitude");
    out.longitude = json::optionalDouble(object, "longitude");
    return out;
}

OrderedJson UserLocation::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["ip"] = ip;
    out["countryname"] = country;
    out["countrycode"] = countryCode;
    // Unset optionals are left out, not written as null: a location without coordinates or city
    // yields three keys.
    if (latitude) out["latitude"] = *latitude;
    if (longitude) out["longitude"] = *longitude;
    if (city) out["city"] = *city;
    return out;
}

}  // namespace hv::api
