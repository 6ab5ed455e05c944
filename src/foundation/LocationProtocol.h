#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/core/CacheId.h"
#include "api/model/Server.h"

namespace hv {

// The categories of the location lists.
enum class LocationCategory : int {
    smart = 0,
    general = 1,
    downloading = 2,
    streaming = 3,
    dedictatedIP = 4
};

// The stored group of a category: smart and general share the general group.
api::LocationGroup locationGroup(LocationCategory category);
// The server profile the location lists of a category ask for: general for all but downloading and streaming.
api::ServerProfile serverProfile(LocationCategory category);

// What the settings and favourites stores need of a selectable location. The location screens implement it
// (country, city, server, dedicated IP, best location) and resolve stored ids through LocationResolver.
class LocationProtocol {
  public:
    enum class Kind : int { smart = 0, country = 1, city = 2, server = 3, dedicatedIP = 4 };

    virtual ~LocationProtocol() = default;
    virtual Kind kind() const = 0;
    virtual api::CacheId cacheId() const = 0;
    virtual std::string title() const = 0;
    virtual std::string logName() const = 0;
    virtual std::string countryName() const = 0;
    // The server's display name, for servers only.
    virtual std::optional<std::string> serverDisplayName() const { return std::nullopt; }
};

// Resolves stored ids against the location caches (installed by the application).
class LocationResolver {
  public:
    virtual ~LocationResolver() = default;
    virtual std::shared_ptr<LocationProtocol> location(const api::CacheId& id) = 0;
    // The locations it can find for the ids; unknown ids are left out.
    virtual std::vector<std::shared_ptr<LocationProtocol>> locations(
        const std::vector<api::CacheId>& ids) = 0;
    // A new "Best location".
    virtual std::shared_ptr<LocationProtocol> smartLocation() = 0;
};

}  // namespace hv
