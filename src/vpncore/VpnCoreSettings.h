#pragma once

#include <string>

namespace hv::vpncore {

// Deployment values of the VPN core, read from the client configuration (file, then environment) with the
// shipped value as default.
struct VpnCoreSettings {
    // The provider's VPN server domain; the null server's host name is "*." followed by it.
    static std::string vpnServerDomain();
    // The password of the placeholder credential the IKEv2 profile is installed with when the account has
    // none yet. The profile only needs a readable item; the value is configuration, not a secret of ours.
    static std::string ikev2PlaceholderPassword();
};

}  // namespace hv::vpncore
