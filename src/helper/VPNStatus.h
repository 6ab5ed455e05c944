#pragma once

#include <string_view>

namespace hv::helper {

// The tunnel's state as the driver holds it. `killed` is named but never entered.
enum class VPNStatus : int {
    disconnected = 0,
    connecting = 1,
    connected = 2,
    disconnecting = 3,
    dead = 4,
    revived = 5,
    killed = 6,
};

// The case name, as written after "WG status: ".
constexpr std::string_view toString(VPNStatus status) {
    switch (status) {
        case VPNStatus::disconnected:
            return "disconnected";
        case VPNStatus::connecting:
            return "connecting";
        case VPNStatus::connected:
            return "connected";
        case VPNStatus::disconnecting:
            return "disconnecting";
        case VPNStatus::dead:
            return "dead";
        case VPNStatus::revived:
            return "revived";
        case VPNStatus::killed:
            return "killed";
    }
    return "disconnected";
}

}  // namespace hv::helper
