/*
 * Turns an answered probe into a ping in milliseconds, since the result passed in holds only whole
 * seconds.
 */
#include "connection/LocationServer.h"

namespace hv::connection {

void LocationServer::pingDidFinish(VpnProtocolPing& probe, std::optional<double> result) {
    const auto roundTrip = probe.roundTripMilliseconds();
    if (result && roundTrip) pingCompleted(static_cast<double>(*roundTrip));
}

}  // namespace hv::connection
