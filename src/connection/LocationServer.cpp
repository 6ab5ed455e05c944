#include "connection/LocationServer.h"

namespace hv::connection {

void LocationServer::pingDidFinish(VpnProtocolPing& probe, std::optional<double> result) {
    if (result) ping = probe.roundTripMilliseconds();
}

}  // namespace hv::connection
