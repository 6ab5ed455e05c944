#pragma once

#include <functional>

#include "api/model/Caches.h"
#include "foundation/DedicatedIPs.h"
#include "foundation/LocationProtocol.h"

namespace hv::app {

// Stored location ids back to the shell's locations: the best location, the cached servers, cities and
// countries, and the stored dedicated IPs. Used by the start-up rule and the favourites.
class CacheLocationResolver : public LocationResolver {
  public:
    CacheLocationResolver(api::Caches& caches, std::function<const DedicatedIPList&()> dedicatedIPs)
        : caches_(caches), dedicatedIPs_(std::move(dedicatedIPs)) {}

    std::shared_ptr<LocationProtocol> location(const api::CacheId& id) override;
    std::vector<std::shared_ptr<LocationProtocol>> locations(const std::vector<api::CacheId>& ids) override;
    std::shared_ptr<LocationProtocol> smartLocation() override;

  private:
    api::Caches& caches_;
    std::function<const DedicatedIPList&()> dedicatedIPs_;
};

}  // namespace hv::app
