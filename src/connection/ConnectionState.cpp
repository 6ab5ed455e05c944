/*
 * Maps connection states to short fixed texts.
 */
#include "connection/ConnectionState.h"

namespace hv::connection {

// The views point at string literals, so they stay valid for the whole run and need no freeing.
std::string_view description(ConnectionState state) {
    switch (state) {
        case ConnectionState::disconnected:
            return "Disconnected";
        case ConnectionState::newConnection:
            return "NewConnection";
        case ConnectionState::gettingSevers:
            return "GettingSevers";
        case ConnectionState::tryingServers:
            return "TryingServers";
        case ConnectionState::preflight:
            return "Preflight";
        case ConnectionState::connecting:
            return "Connecting";
        case ConnectionState::connected:
            return "Connected";
        case ConnectionState::disconnecting:
            return "Disconnecting";
        case ConnectionState::dead:
            return "Dead";
    }
    // Reached only by a value outside the enumeration, such as one cast from a number.
    return "";
}

}  // namespace hv::connection
