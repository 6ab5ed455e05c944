/*
 * Looks up stored keys in the API caches and the dedicated IP list and wraps what it finds in the
 * matching location type. The caches are held by reference and the list is asked for through a
 * callback at lookup time, so results follow their current content. A single lookup that finds
 * nothing gives null, which callers must check.
 */
#include "foundation/CacheLocationResolver.h"

#include <unordered_set>

#include "foundation/Locations.h"

namespace hv {

std::shared_ptr<LocationProtocol> CacheLocationResolver::location(const api::CacheId& id) {
    if (auto country = caches_.countries().get(id)) return std::make_shared<LocationCountry>(country);
    if (auto city = caches_.cities().get(id)) return std::make_shared<LocationCity>(city);
    if (auto server = caches_.servers().get(id)) return std::make_shared<LocationServer>(server);
    for (const auto& dip : dedicatedIPs_()) {
        if (dip && dip->cacheId() == id) return std::make_shared<LocationDedicatedIP>(dip);
    }
    return nullptr;
}

LocationList CacheLocationResolver::locations(const std::vector<api::CacheId>& ids) {
    LocationList found;
    // Walking the stored list against this set gives the list's order and makes repeated keys
    // harmless. When no key belongs to the group, the callback is not called.
    std::unordered_set<api::CacheId> dipIds;
    for (const auto& id : ids) {
        if (id.group == api::LocationGroup::dedictatedIP) dipIds.insert(id);
    }
    if (!dipIds.empty()) {
        for (const auto& dip : dedicatedIPs_()) {
            if (dip && dipIds.count(dip->cacheId()))
                found.push_back(std::make_shared<LocationDedicatedIP>(dip));
        }
    }
    for (const auto& country : caches_.countries().items(ids))
        found.push_back(std::make_shared<LocationCountry>(country));
    for (const auto& city : caches_.cities().items(ids))
        found.push_back(std::make_shared<LocationCity>(city));
    for (const auto& server : caches_.servers().items(ids))
        found.push_back(std::make_shared<LocationServer>(server));
    return found;
}

std::shared_ptr<LocationProtocol> CacheLocationResolver::smartLocation() {
    return std::make_shared<LocationSmart>();
}

}  // namespace hv
