#pragma once

#include <optional>

#include "analytics/TrackingPayload.h"
#include "foundation/Locations.h"

namespace hv::app {

// The shell dispatches connect requests over the one location model.
using AppLocation = LocationProtocol;
using hv::LocationCity;
using hv::LocationCountry;
using hv::LocationDedicatedIP;
using hv::LocationServer;
using hv::LocationSmart;

// The tracking texts connection events carry for a location: a streaming or download country's service name
// and country code; none for every other location.
std::optional<analytics::StreamingPortalData> trackingInfo(const LocationProtocol& location);

}  // namespace hv::app
