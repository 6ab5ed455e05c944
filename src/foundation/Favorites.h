#pragma once

#include <optional>
#include <vector>

#include "api/core/CacheId.h"
#include "foundation/LocationProtocol.h"

namespace hv {

class UserDefaults;
class NotificationCenter;

// The favourites as the location screens see them.
class FavoritesHandler {
  public:
    virtual ~FavoritesHandler() = default;
    virtual std::vector<api::CacheId> all(LocationCategory category) const = 0;
    virtual bool contains(const api::CacheId& cacheId) const = 0;
    virtual void toggle(const api::CacheId& cacheId) = 0;
    virtual void add(const api::CacheId& cacheId) = 0;
    virtual void add(const std::vector<api::CacheId>& cacheIds) = 0;
    virtual void remove(const api::CacheId& cacheId) = 0;
    virtual void remove(const std::vector<api::CacheId>& cacheIds) = 0;
    virtual void clear(const std::optional<std::vector<LocationCategory>>& categorys) = 0;
    virtual std::vector<std::shared_ptr<LocationProtocol>> sortedLocations(LocationCategory category) = 0;
    virtual void save() = 0;
    virtual void load() = 0;
};

// Favourite locations kept under "favorites" as a list of ids (the key is removed when the list is empty).
// Every change is saved at once and announced on the notification center.
class Favorites final : public FavoritesHandler {
  public:
    static constexpr const char* AddedNotification = "Favorites.AddedNotification";
    static constexpr const char* RemovedNotification = "Favorites.RemovedNotification";
    static constexpr const char* ChangedNotification = "Favorites.ChangedNotification";

    Favorites(UserDefaults& defaults, NotificationCenter& center, LocationResolver* resolver = nullptr);
    void setResolver(LocationResolver* resolver) { resolver_ = resolver; }

    std::vector<api::CacheId> all(LocationCategory category) const override;
    bool contains(const api::CacheId& cacheId) const override;
    void toggle(const api::CacheId& cacheId) override;
    void add(const api::CacheId& cacheId) override;
    void add(const std::vector<api::CacheId>& cacheIds) override;
    void remove(const api::CacheId& cacheId) override;
    void remove(const std::vector<api::CacheId>& cacheIds) override;
    void clear(const std::optional<std::vector<LocationCategory>>& categorys) override;
    std::vector<std::shared_ptr<LocationProtocol>> sortedLocations(LocationCategory category) override;
    void save() override;
    void load() override;

    const std::vector<api::CacheId>& internalFavorites() const { return internalFavorites_; }

    // The order of the favourites list: country name, then countries and cities before the rest, then
    // servers by display name. Not a strict ordering (a country is "before" itself).
    static bool isLocationOrderedBefore(const LocationProtocol& lhs, const LocationProtocol& rhs);
    // A merge sort that only compares elements inside the range, so it ends and returns every element once
    // whatever the predicate answers.
    static void sortLocations(std::vector<std::shared_ptr<LocationProtocol>>& locations);

  private:
    std::vector<api::CacheId> select(LocationCategory category) const;

    UserDefaults& defaults_;
    NotificationCenter& center_;
    LocationResolver* resolver_;
    std::vector<api::CacheId> internalFavorites_;
};

}  // namespace hv
