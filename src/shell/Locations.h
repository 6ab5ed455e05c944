#pragma once

#include "foundation/Locations.h"

namespace hv::app {

// The shell dispatches connect requests over the one location model.
using AppLocation = LocationProtocol;
using hv::LocationCity;
using hv::LocationCountry;
using hv::LocationDedicatedIP;
using hv::LocationServer;
using hv::LocationSmart;

}  // namespace hv::app
