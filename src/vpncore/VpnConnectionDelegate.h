#pragma once

#include <string>

#include "vpncore/VpnConnectionStatus.h"

namespace hv::vpncore {

// What the VPN core asks of its owner (the connection manager). Called on the main queue.
class VpnConnectionDelegate {
  public:
    virtual ~VpnConnectionDelegate() = default;

    virtual void didChangeStatus(VpnConnectionStatus status) = 0;
    // Once, after the IKEv2 manager's first load of the system profile.
    virtual void didFinishInitializing() = 0;
    // Hand these bytes (the tunnel settings as JSON) unchanged to the helper's startVpnWith:.
    virtual void startVpn(const std::string& settingsData) = 0;
    // Ask the helper to stop the tunnel.
    virtual void stopVpn() = 0;
};

}  // namespace hv::vpncore
