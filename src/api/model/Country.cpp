/*
 * Builds country entries from three sources: the service's JSON, a group of cities and a saved
 * favorite. The sources know different amounts, so user counts and distance stay empty where a
 * source does not supply them, and toJson then leaves out their keys. Equality looks at country
 * code and service id, while the order looks at the code alone.
 */
#include "api/model/Country.h"

#include "api/core/SaturatingMath.h"
#include "api/core/TextCompare.h"
#include "api/model/City.h"
#include "api/model/FavoriteItem.h"

namespace hv::api {

std::shared_ptr<Country> Country::fromJson(const Json& value) {
    const Json& object = json::object(value, "Country");
    auto country = std::make_shared<Country>();
    country->countryCode = json::requiredString(object, "countrycode");
    // The optional numbers stay empty when they cannot be read, which keeps "unknown" apart from a
    // real 0; citiesCount and isFull below have no such state and take defaults.
    country->maxUsers = decodeLenientInt(object, "max_users");
    country->currentUsers = decodeLenientInt(object, "total_users");
    country->distance = decodeLenientDouble(object, "distance");
    country->serviceName = json::optionalString(object, "name");
    country->serviceId = decodeLenientInt(object, "content_id");
    country->isFull = decodeLenientBool(object, "full").value_or(false);
    country->citiesCount = decodeLenientInt(object, "citiesCount").value_or(0);
    country->section = lenientLocationGroup(object, "section");
    return country;
}

OrderedJson Country::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["countrycode"] = countryCode;
    if (maxUsers) out["max_users"] = *maxUsers;
    if (currentUsers) out["total_users"] = *currentUsers;
    if (distance) out["distance"] = *distance;
    if (serviceName) out["name"] = *serviceName;
    if (serviceId) out["content_id"] = *serviceId;
    out["section"] = static_cast<int>(section);
    out["citiesCount"] = citiesCount;
    out["full"] = isFull;
    return out;
}

std::shared_ptr<Country> Country::fromCities(const std::vector<std::shared_ptr<City>>& cities) {
    // Must come before front(), which is undefined on an empty vector.
    if (cities.empty()) return nullptr;
    auto country = std::make_shared<Country>();
    // Code, section and distance come from the first city alone, so the order of the list decides
    // the distance shown for the country.
    const City& first = *cities.front();
    country->countryCode = first.countryCode;
    country->section = first.section;
    country->distance = first.distance;
    std::int64_t maxUsers = 0;
    std::int64_t users = 0;
    // Starts true so that one city with room turns it false for good. Cities with 40 of 100 users,
    // not full, and 250 of 250, full, give 290 users, a maximum of 350, a count of 2 and isFull
    // false.
    bool allFull = true;
    for (const auto& city : cities) {
        maxUsers = saturatingAdd(maxUsers, city->maxUsers);
        users = saturatingAdd(users, city->users);
        allFull = allFull && city->isFull;
    }
    country->maxUsers = maxUsers;
    country->currentUsers = users;
    country->citiesCount = static_cast<std::int64_t>(cities.size());
    country->isFull = allFull;
    return country;
}

std::shared_ptr<Country> Country::fromFavorite(const FavoriteItem& item) {
    auto country = std::make_shared<Country>();
    country->countryCode = item.countryCode;
    country->serviceName = item.name;
    country->serviceId = item.serviceId;
    // A favorite without a section is placed in the general group. User counts and distance stay
    // empty, and isFull stays false.
    country->section = item.section.value_or(LocationGroup::general);
    return country;
}

bool Country::operator==(const Country& other) const {
    return canonicallyEqual(countryCode, other.countryCode) && serviceId == other.serviceId;
}

bool Country::operator<(const Country& other) const {
    // Two services of one country are equivalent here although == tells them apart, so a container
    // ordered by this operator must not be used to keep both as unique keys.
    return canonicalCompare(countryCode, other.countryCode) < 0;
}

}  // namespace hv::api
