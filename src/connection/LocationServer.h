#pragma once

#include <memory>
#include <optional>

#include "api/model/Server.h"
#include "connection/VpnProtocolPing.h"
#include "foundation/Locations.h"

namespace hv::connection {

// A server location that observes that server's probe: the answered round trip becomes its `ping`.
class LocationServer : public hv::LocationServer, public VpnProtocolPingObserver {
  public:
    using hv::LocationServer::LocationServer;

    void pingDidFinish(VpnProtocolPing& ping, std::optional<double> result) override;
};

}  // namespace hv::connection
