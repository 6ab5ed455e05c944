#pragma once

#include <functional>

#include "api/model/Caches.h"
#include "foundation/DedicatedIPs.h"
#include "foundation/LocationProtocol.h"

namespace hv {

// Stored location keys back to locations: the cached countries, cities and servers, then the user's stored
// dedicated IPs. Used for the start-up location, the selected and connected location and the favourites.
class CacheLocationResolver : public LocationResolver {
  public:
    CacheLocationResolver(api::Caches& caches, std::function<const DedicatedIPList&()> dedicatedIPs)
        : caches_(caches), dedicatedIPs_(std::move(dedicatedIPs)) {}

    // The first store that holds the key, whatever its group: countries, cities, servers, dedicated IPs.
    // The best location's key (CacheId::none()) is in none of them: callers that may meet it make the best
    // location themselves.
    std::shared_ptr<LocationProtocol> location(const api::CacheId& id) override;
    // Dedicated IPs (in their stored order, each once), then countries, cities and servers (each in the order
    // of the keys, once per key).
    LocationList locations(const std::vector<api::CacheId>& ids) override;
    std::shared_ptr<LocationProtocol> smartLocation() override;

  private:
    api::Caches& caches_;
    std::function<const DedicatedIPList&()> dedicatedIPs_;
};

}  // namespace hv
