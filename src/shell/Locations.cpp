/*
 * Derives the streaming analytics pair from a location, giving a value only for a country that has
 * a service name.
 */
#include "shell/Locations.h"

namespace hv::app {

std::optional<analytics::StreamingPortalData> trackingInfo(const LocationProtocol& location) {
    const auto service = location.serviceName();
    if (location.kind() != LocationProtocol::Kind::country || !service) return std::nullopt;
    return analytics::StreamingPortalData{*service, location.countryCode()};
}

}  // namespace hv::app
