#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/core/JsonReading.h"

namespace hv::api {

// The category of a location, stored as its integer raw value.
enum class LocationGroup : int { general = 0, downloading = 1, streaming = 2, dedictatedIP = 3 };

// 0 to 3; anything else gives none.
std::optional<LocationGroup> locationGroupFromRawValue(std::int64_t raw);
std::string_view caseName(LocationGroup group);
// A JSON integer 0 to 3; anything else throws DecodingError.
LocationGroup decodeLocationGroup(const Json& value, const char* key);
// A lenient integer 0 to 3, else general.
LocationGroup lenientLocationGroup(const Json& object, const char* key);

// The stable reference to one location (favourites, rules, the last location). All three keys are required.
struct CacheId {
    std::string id;
    LocationGroup group = LocationGroup::general;
    std::int64_t serviceId = 0;

    // "-1", general, 0: no location.
    static CacheId none() { return {"-1", LocationGroup::general, 0}; }

    // "<id>-<group case name>-<serviceId>", e.g. "-1-general-0".
    std::string description() const;

    static CacheId fromJson(const Json& value);
    OrderedJson toJson() const;

    bool operator==(const CacheId&) const = default;
};

// A record the location caches can hold.
template <class T>
concept CachedItem = requires(const T& item, const Json& json) {
    { item.group() } -> std::same_as<LocationGroup>;
    { item.cacheId() } -> std::same_as<CacheId>;
    { item.toJson() } -> std::same_as<OrderedJson>;
    T::fromJson(json);
};

// "DIP_" + the SHA-512 digest of a dedicated IP's address: the key shared by the dedicated IP and the server
// reached through it.
CacheId dedicatedIpCacheId(std::string_view ip);

// The placeholder of a location without a record of its own (the best location).
struct CachedItemNone {
    LocationGroup groupValue = LocationGroup::general;
    CacheId cacheIdValue = CacheId::none();
    std::string countryCode;
    std::string localizedCountryName;

    LocationGroup group() const { return groupValue; }
    CacheId cacheId() const { return cacheIdValue; }

    // Keys "group", "cacheId", "countryCode", "localizedCountryName", all required.
    static CachedItemNone fromJson(const Json& value);
    OrderedJson toJson() const;
};

}  // namespace hv::api

template <>
struct std::hash<hv::api::CacheId> {
    std::size_t operator()(const hv::api::CacheId& id) const noexcept {
        std::size_t h = std::hash<std::string>()(id.id);
        h ^= std::hash<int>()(static_cast<int>(id.group)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::int64_t>()(id.serviceId) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
