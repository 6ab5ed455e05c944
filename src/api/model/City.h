#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/core/CacheId.h"

namespace hv::api {

// One city of a country's server list. Shared by lists and the location cache.
struct City {
    std::int64_t id = -1;
    std::string countryCode;
    std::string name;
    bool isFull = false;
    std::int64_t servers = 0;
    std::int64_t users = 0;
    std::int64_t maxUsers = 0;
    std::optional<double> distance;
    LocationGroup section = LocationGroup::general;
    std::string uniqueId;  // "<countryCode>.<name>" unless stored

    LocationGroup group() const { return section; }
    CacheId cacheId() const { return {uniqueId, section, 0}; }

    // "countrycode" and "city" are required text; every other field falls back.
    static std::shared_ptr<City> fromJson(const Json& value);
    // The form of Locations.json, which keeps "uniqueId".
    OrderedJson toJson() const;

    // Same uniqueId (canonically equivalent texts are equal).
    bool operator==(const City& other) const;
    bool operator<(const City& other) const;
};

}  // namespace hv::api
