/*
 * Picks the configuration that matches a server's own protocol, passing over null entries in the
 * list.
 */
#include "vpncore/VPNServer.h"

namespace hv::vpncore {

std::shared_ptr<const VPNConfiguration> VPNServer::vpnConfiguration() const {
    const auto type = rawValue(vpnType());
    for (const auto& configuration : vpnConfigurations()) {
        if (configuration && rawValue(configuration->vpnType()) == type) return configuration;
    }
    return nullptr;
}

}  // namespace hv::vpncore
