/*
 * Translates a location category into its display text, stored group and server profile, and
 * implements the part of the location interface that is the same for every kind of location. That
 * shared part rests on three virtuals the concrete classes supply: cacheId() for favourites and
 * identity, serviceName() and countryCode() for tracking. The favourite methods without an
 * argument pass the shared settings' store to the overloads that take one.
 */
#include "foundation/LocationProtocol.h"

#include "foundation/Favorites.h"
#include "foundation/Settings.h"

namespace hv {

std::optional<LocationCategory> locationCategoryFromRawValue(std::int64_t raw) {
    // The check comes before the cast because the cast itself accepts other numbers: 5 would
    // become a category without a name, which the switches below treat as general.
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<LocationCategory>(raw);
}

LocalizedKey localizedName(LocationCategory category) {
    switch (category) {
        case LocationCategory::smart:
            return {"LocationItemSmart", "Smart"};
        case LocationCategory::general:
            return {"LocationItemGeneral", "General"};
        case LocationCategory::downloading:
            return {"LocationItemDownloading", "Downloading"};
        case LocationCategory::streaming:
            return {"LocationItemStreaming", "Streaming"};
        case LocationCategory::dedictatedIP:
            return {"General.DedicatedIP", "Dedicated IP"};
    }
    // Reached when the value matches no enumerator, which an enum with a fixed underlying type can
    // hold.
    return {"LocationItemGeneral", "General"};
}

api::LocationGroup locationGroup(LocationCategory category) {
    switch (category) {
        case LocationCategory::smart:
        case LocationCategory::general:
            return api::LocationGroup::general;
        case LocationCategory::downloading:
            return api::LocationGroup::downloading;
        case LocationCategory::streaming:
            return api::LocationGroup::streaming;
        case LocationCategory::dedictatedIP:
            return api::LocationGroup::dedictatedIP;
    }
    return api::LocationGroup::general;
}

LocationCategory locationCategory(api::LocationGroup group) {
    // Holds only while the groups are numbered in the categories' order, starting one lower: group
    // value 2 becomes 3, streaming. A change to either enum has to keep that offset.
    return static_cast<LocationCategory>(static_cast<int>(group) + 1);
}

api::ServerProfile serverProfile(LocationCategory category) {
    switch (category) {
        case LocationCategory::downloading:
            return api::ServerProfile::downloading;
        case LocationCategory::streaming:
            return api::ServerProfile::streaming;
        default:
            return api::ServerProfile::general;
    }
}

bool LocationProtocol::isFavorite(const FavoritesHandler& favorites) const {
    return favorites.contains(cacheId());
}

bool LocationProtocol::isFavorite() const {
    return isFavorite(Settings::shared().favorites());
}

void LocationProtocol::toggleFavorite(FavoritesHandler& favorites) const {
    favorites.toggle(cacheId());
}

void LocationProtocol::toggleFavorite() const {
    toggleFavorite(Settings::shared().favorites());
}

std::optional<analytics::StreamingPortalData> LocationProtocol::trackingInfo() const {
    auto service = serviceName();
    if (!service) return std::nullopt;
    return analytics::StreamingPortalData{std::move(*service), countryCode()};
}

bool LocationProtocol::isSameLocation(const LocationProtocol* other) const {
    // The null test comes first, so a missing location is never asked for its key.
    return other && other->cacheId() == cacheId();
}

}  // namespace hv
