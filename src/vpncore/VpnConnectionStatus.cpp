/*
 * Maps each status to its log text with a switch that has no default, so a compiler can warn when
 * a new status lacks a case.
 */
#include "vpncore/VpnConnectionStatus.h"

namespace hv::vpncore {

std::string_view description(VpnConnectionStatus status) {
    switch (status) {
        case VpnConnectionStatus::invalid:
            return "invalid";
        case VpnConnectionStatus::disconnected:
            return "disconnected";
        case VpnConnectionStatus::disconnecting:
            return "disconnecting";
        case VpnConnectionStatus::connected:
            return "connected";
        case VpnConnectionStatus::connecting:
            return "connecting";
        case VpnConnectionStatus::reasserting:
            return "reasserting";
        case VpnConnectionStatus::dead:
            return "dead";
    }
    // Covers numbers cast to the enum that match no case.
    return "invalid";
}

}  // namespace hv::vpncore
