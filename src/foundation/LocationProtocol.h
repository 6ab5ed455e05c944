#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/core/CacheId.h"
#include "api/model/Server.h"
#include "foundation/ConnectionType.h"
#include "foundation/StreamingPortalData.h"

namespace hv {

class FavoritesHandler;

// The categories of the favourites and the location lists, ordered by raw value.
enum class LocationCategory : int {
    smart = 0,
    general = 1,
    downloading = 2,
    streaming = 3,
    dedictatedIP = 4
};

// 0 to 4; anything else gives none.
std::optional<LocationCategory> locationCategoryFromRawValue(std::int64_t raw);

// A visible text: its localization key and English default.
struct LocalizedKey {
    const char* key;
    const char* englishDefault;
};
LocalizedKey localizedName(LocationCategory category);

// The stored group of a category: smart and general share the general group.
api::LocationGroup locationGroup(LocationCategory category);
// The category of a stored group (never smart).
LocationCategory locationCategory(api::LocationGroup group);
// The server profile the location lists of a category ask for: general for all but downloading and streaming.
api::ServerProfile serverProfile(LocationCategory category);

// Anything the user can choose to connect to: the best location, a server, a country (also one offered for
// streaming or downloading), a city or a dedicated IP. A thin wrapper around one cached record, compared and
// stored by that record's key only.
class LocationProtocol {
  public:
    // The implementing class; only the connect path tells them apart.
    enum class Kind : int { smart = 0, country = 1, city = 2, server = 3, dedicatedIP = 4 };

    virtual ~LocationProtocol() = default;

    // Pinned rows go before all others in sorted lists.
    bool isPinned = false;

    virtual Kind kind() const = 0;
    // The key and group of the wrapped record (the placeholder's for the best location).
    virtual api::CacheId cacheId() const = 0;
    api::LocationGroup group() const { return cacheId().group; }

    virtual std::string title() const = 0;
    virtual std::string logName() const = 0;
    virtual std::string menuTitle() const = 0;
    virtual std::optional<std::string> serviceName() const = 0;
    virtual bool isFull() const = 0;
    // A country code, or the best location's image.
    virtual std::string iconName() const = 0;
    virtual std::optional<std::string> city() const = 0;
    virtual std::optional<std::string> ip() const = 0;
    // Empty for the best location.
    virtual std::string countryCode() const = 0;
    // Percent, never clamped.
    virtual std::int64_t load() const = 0;
    // In the user's language.
    virtual std::string countryName() const = 0;
    virtual analytics::ConnectionType connectionType() const = 0;
    // From the record's group; never smart.
    virtual LocationCategory category() const { return locationCategory(group()); }
    // The server's display name, for servers only.
    virtual std::optional<std::string> serverDisplayName() const { return std::nullopt; }
    // What connection events carry for the location: its service name with its country code (a streaming
    // country's service, "Dedicated IP" for a dedicated IP); none for a location without a service name.
    std::optional<analytics::StreamingPortalData> trackingInfo() const;

    // Membership in the favourites; the shared settings' store unless one is given.
    bool isFavorite(const FavoritesHandler& favorites) const;
    bool isFavorite() const;
    // Adds the location to the favourites or removes it. A flip on purpose: there is no setter that could be
    // given the value it already has.
    void toggleFavorite(FavoritesHandler& favorites) const;
    void toggleFavorite() const;

    // Same stored key; false against none.
    bool isSameLocation(const LocationProtocol* other) const;
    bool isSameLocation(const std::shared_ptr<LocationProtocol>& other) const {
        return isSameLocation(other.get());
    }
    // None, or another stored key.
    bool isDifferentLocation(const LocationProtocol* other) const { return !isSameLocation(other); }
    bool isDifferentLocation(const std::shared_ptr<LocationProtocol>& other) const {
        return !isSameLocation(other.get());
    }
};

using LocationList = std::vector<std::shared_ptr<LocationProtocol>>;

// Resolves stored keys against the location caches and the user's dedicated IPs.
class LocationResolver {
  public:
    virtual ~LocationResolver() = default;
    // None for an unknown key; a new best location for the best location's key.
    virtual std::shared_ptr<LocationProtocol> location(const api::CacheId& id) = 0;
    // The locations it can find for the keys; unknown keys are left out.
    virtual LocationList locations(const std::vector<api::CacheId>& ids) = 0;
    // A new "Best location".
    virtual std::shared_ptr<LocationProtocol> smartLocation() = 0;
};

}  // namespace hv
