/*
 * Builds the wildcard host name once, so dnsName() merely copies it.
 */
#include "vpncore/VPNServerNone.h"

#include "vpncore/VpnCoreSettings.h"

namespace hv::vpncore {

VPNServerNone::VPNServerNone() : dnsName_("*." + VpnCoreSettings::vpnServerDomain()) {}

}  // namespace hv::vpncore
