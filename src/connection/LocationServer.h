#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "api/model/Server.h"
#include "connection/VpnProtocolPing.h"
#include "foundation/LocationProtocol.h"

namespace hv::connection {

// A location of exactly one API server. As the observer of that server's IKEv2 probe it records the probe's
// round trip in milliseconds as `ping` (none until a probe answered); the connection manager orders
// candidates by it.
class LocationServer : public LocationProtocol, public VpnProtocolPingObserver {
  public:
    explicit LocationServer(std::shared_ptr<api::Server> server) : server(std::move(server)) {}

    std::shared_ptr<api::Server> server;
    bool isPinned = false;
    std::optional<std::int64_t> ping;

    Kind kind() const override { return Kind::server; }
    api::CacheId cacheId() const override { return server->cacheId(); }
    std::string title() const override { return server->name(); }
    std::string logName() const override { return server->name(); }
    std::string countryName() const override { return server->countryCode(); }
    std::optional<std::string> serverDisplayName() const override { return server->displayName; }

    void pingDidFinish(VpnProtocolPing& ping, std::optional<double> result) override;
};

}  // namespace hv::connection
