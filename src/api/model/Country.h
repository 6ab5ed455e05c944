#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/core/CacheId.h"

namespace hv::api {

struct City;
struct FavoriteItem;

// One entry of a country list: a whole country, or one service offered in it (serviceName, serviceId).
struct Country {
    std::int64_t id = 0;  // not coded
    bool cached = false;  // not coded
    std::string countryCode;
    std::optional<std::int64_t> maxUsers;
    std::optional<std::int64_t> currentUsers;
    std::optional<double> distance;
    std::int64_t citiesCount = 0;
    std::optional<std::string> serviceName;
    std::optional<std::int64_t> serviceId;
    bool isFull = false;
    LocationGroup section = LocationGroup::general;

    LocationGroup group() const { return section; }
    CacheId cacheId() const { return {countryCode, section, serviceId.value_or(0)}; }

    // "countrycode" is required text; "name", when present, must be text.
    static std::shared_ptr<Country> fromJson(const Json& value);
    OrderedJson toJson() const;

    // A country standing for the given cities of one country; nullptr for an empty list. Counts are summed
    // and saturate instead of overflowing.
    static std::shared_ptr<Country> fromCities(const std::vector<std::shared_ptr<City>>& cities);
    static std::shared_ptr<Country> fromFavorite(const FavoriteItem& item);

    // Same country code (canonical equivalence) and the same service id (both none, or equal).
    bool operator==(const Country& other) const;
    // By country code only.
    bool operator<(const Country& other) const;
};

}  // namespace hv::api
