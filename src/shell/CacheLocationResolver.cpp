/*
 * Turns stored location ids into location objects, trying the sources in a fixed order and
 * wrapping the first match in a new object. An id that no source knows gives null.
 */
#include "shell/CacheLocationResolver.h"

#include "shell/Locations.h"

namespace hv::app {

std::shared_ptr<LocationProtocol> CacheLocationResolver::location(const api::CacheId& id) {
    if (id == api::CacheId::none()) return smartLocation();
    // A dedicated id without a matching entry is not refused here but goes on to the caches below.
    if (id.group == api::LocationGroup::dedictatedIP) {
        for (const auto& dip : dedicatedIPs_()) {
            if (dip && dip->cacheId() == id) return std::make_shared<LocationDedicatedIP>(dip);
        }
    }
    if (auto server = caches_.servers().get(id)) return std::make_shared<LocationServer>(server);
    if (auto city = caches_.cities().get(id)) return std::make_shared<LocationCity>(city);
    if (auto country = caches_.countries().get(id)) return std::make_shared<LocationCountry>(country);
    return nullptr;
}

std::vector<std::shared_ptr<LocationProtocol>> CacheLocationResolver::locations(
    const std::vector<api::CacheId>& ids) {
    std::vector<std::shared_ptr<LocationProtocol>> found;
    for (const auto& id : ids) {
        // Unknown ids are dropped, so positions may shift: three ids with the second unknown give
        // two locations.
        if (auto resolved = location(id)) found.push_back(std::move(resolved));
    }
    return found;
}

std::shared_ptr<LocationProtocol> CacheLocationResolver::smartLocation() {
    return std::make_shared<LocationSmart>();
}

}  // namespace hv::app
