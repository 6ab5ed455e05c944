/*
 * Converts a city between JSON and the shared City object, and defines how cities are matched and
 * sorted. Equality and order both rest on uniqueId alone, so two records with different user
 * counts can still be equal.
 */
#include "api/model/City.h"

#include "api/core/TextCompare.h"

namespace hv::api {

std::shared_ptr<City> City::fromJson(const Json& value) {
    const Json& object = json::object(value, "City");
    auto city = std::make_shared<City>();
    // An id that cannot be read becomes -1, while the counts below become 0.
    city->id = decodeLenientInt(object, "id").value_or(-1);
    city->countryCode = json::requiredString(object, "countrycode");
    city->name = json::requiredString(object, "city");
    city->isFull = decodeLenientBool(object, "full").value_or(false);
    city->servers = decodeLenientInt(object, "total_servers").value_or(0);
    city->users = decodeLenientInt(object, "total_users").value_or(0);
    city->maxUsers = decodeLenientInt(object, "max_users").value_or(0);
    city->distance = decodeLenientDouble(object, "distance");
    city->section = lenientLocationGroup(object, "section");
    // Built from the two texts read above, so it must come after them: "US" and "Dallas" give
    // "US.Dallas". A stored uniqueId wins even when it differs.
    city->uniqueId = json::stringOrNone(object, "uniqueId").value_or(city->countryCode + "." + city->name);
    return city;
}

OrderedJson City::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["id"] = id;
    out["countrycode"] = countryCode;
    out["city"] = name;
    out["full"] = isFull;
    out["total_servers"] = servers;
    out["total_users"] = users;
    out["max_users"] = maxUsers;
    // An unknown distance leaves the key out instead of writing null.
    if (distance) out["distance"] = *distance;
    out["section"] = static_cast<int>(section);
    out["uniqueId"] = uniqueId;
    return out;
}

bool City::operator==(const City& other) const {
    return canonicallyEqual(uniqueId, other.uniqueId);
}

bool City::operator<(const City& other) const {
    return canonicalCompare(uniqueId, other.uniqueId) < 0;
}

}  // namespace hv::api
