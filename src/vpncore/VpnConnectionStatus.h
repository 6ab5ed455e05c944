#pragma once

#include <string_view>

namespace hv::vpncore {

// The state of a tunnel as the VPN core reports it to its owner.
enum class VpnConnectionStatus : int {
    invalid = 0,
    disconnected = 1,
    disconnecting = 2,
    connected = 3,
    connecting = 4,
    reasserting = 5,
    dead = 6,
};

// The case name, for log lines.
std::string_view description(VpnConnectionStatus status);

}  // namespace hv::vpncore
