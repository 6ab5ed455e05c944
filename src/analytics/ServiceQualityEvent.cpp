/*
 * Fills error events for failed connections and rate-limited requests, and submits them to the
 * shared tracker's service-quality channel. Each of the two constructors sets the event name and
 * its own properties, so track() needs no further input. The class name is worked out for the log
 * messages only.
 */
#include "analytics/ServiceQualityEvent.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "analytics/Tracker.h"
#include "log/Log.h"

namespace hv::analytics {
namespace {

std::string unqualifiedClassName(const BaseClientEvent& event) {
    int status = 0;
    // The demangler allocates its result with malloc, so it has to be released with free rather
    // than delete.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(typeid(event).name(), nullptr, nullptr, &status), &std::free);
    // The mangled name stands in when demangling fails.
    std::string full = (status == 0 && demangled) ? demangled.get() : typeid(event).name();
    const auto colon = full.rfind("::");
    // "hv::analytics::RatelimitedEvent" becomes "RatelimitedEvent".
    return colon == std::string::npos ? full : full.substr(colon + 2);
}

}  // namespace

void ServiceQualityEvent::track() {
    HV_LOG_VERBOSE("track()");
    // Taken here and moved into the callback, which may run after this event is gone.
    auto name = unqualifiedClassName(*this);
    Tracker::shared()->serviceQuality()->submit(*this,
                                                [name = std::move(name)](std::optional<TrackingError> error) {
                                                    // Logged whenever the callback runs, also when it
                                                    // brings an error.
                                                    HV_LOG_VERBOSE(name + " sent");
                                                    if (error) HV_LOG_DEBUG(error->description);
                                                });
}

ConnectionErrorEvent::ConnectionErrorEvent(const vpncore::ConnectionError& error) {
    event = std::string(vpncore::category(error.kind()));
    properties["subreason"] = std::string(vpncore::rawValue(error.kind()));
    properties["vpn_protocol_used"] = error.vpnProtocol();
    if (const auto serverId = error.serverId()) {
        properties["v2_servers_ips_id"] = *serverId;
    } else {
        // Without a server id the key is left out rather than sent as null.
        properties.erase("v2_servers_ips_id");
    }
}

std::string_view RatelimitedEvent::apiErrorGroup(api::Endpoint endpoint) {
    using api::Endpoint;
    switch (endpoint) {
        case Endpoint::usersMeAuthtoken:
        case Endpoint::oauthAccessToken:
        case Endpoint::usersMe:
            return "login";
        case Endpoint::servers:
        case Endpoint::serversDip:
            return "fetching_servers";
        case Endpoint::usersMeAccessTokens:
            return "logout";
        case Endpoint::users:
            return "account_created";
        case Endpoint::status:
            return "api_status";
        case Endpoint::dipUpdate:
            return "dip_verify";
        case Endpoint::dipProlong:
            return "dip_prolong";
        case Endpoint::serversMeta:
            return "meta_proxy";
    }
    // A value that none of the cases names falls into the same group as the status endpoint.
    return "api_status";
}

RatelimitedEvent::RatelimitedEvent(api::Endpoint endpoint) {
    event = "error_log";
    properties["api_error"] = std::string(apiErrorGroup(endpoint));
    properties["endpoint"] = std::string(api::rawValue(endpoint));
}

}  // namespace hv::analytics
