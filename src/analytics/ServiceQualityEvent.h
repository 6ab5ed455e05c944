#pragma once

#include "analytics/BaseClientEvent.h"
#include "api/core/Endpoint.h"
#include "vpncore/ConnectionError.h"

namespace hv::analytics {

// An error report for the service-quality channel. Built and tracked on the main thread.
class ServiceQualityEvent : public BaseClientEvent {
  public:
    ServiceQualityEvent() = default;

    // Submits the event to the service-quality tracker of Tracker::shared(); fire and forget.
    void track();
};

// A failed or dropped VPN connection: the error kind's category as the event name, its raw value as
// "subreason", the protocol's raw value and, when known, the server id.
class ConnectionErrorEvent final : public ServiceQualityEvent {
  public:
    explicit ConnectionErrorEvent(const vpncore::ConnectionError& error);
};

// An API request the service refused with a rate limit: "error_log" with the endpoint's group and path.
class RatelimitedEvent final : public ServiceQualityEvent {
  public:
    explicit RatelimitedEvent(api::Endpoint endpoint);

    // "login", "fetching_servers", "logout", "account_created", "api_status", "dip_verify", "dip_prolong"
    // or "meta_proxy".
    static std::string_view apiErrorGroup(api::Endpoint endpoint);
};

}  // namespace hv::analytics
