/*
 * Looks up each deployment value in the shared client configuration on every call, passing the
 * default to fall back on.
 */
#include "vpncore/VpnCoreSettings.h"

#include "foundation/ClientConfiguration.h"

namespace hv::vpncore {

std::string VpnCoreSettings::vpnServerDomain() {
    return ClientConfiguration::shared().value("vpnServerDomain", "vpn.halvanelabs.com");
}

std::string VpnCoreSettings::ikev2PlaceholderPassword() {
    return ClientConfiguration::shared().value("ikev2PlaceholderPassword", "pass");
}

}  // namespace hv::vpncore
