#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/core/CacheId.h"

namespace hv::api {

// One entry of the default-favourites answer: a server when it has an address, else a country.
struct FavoriteItem {
    std::int64_t id = 0;
    std::optional<std::string> ip;
    std::string countryCode;
    std::optional<std::string> name;
    std::optional<std::int64_t> serviceId;
    std::optional<LocationGroup> section;  // general when absent or out of range; never none after decoding

    // Fails only when the value is not an object.
    static FavoriteItem fromJson(const Json& value);
};

}  // namespace hv::api
