#pragma once

#include <string_view>

namespace hv::connection {

// Who asked for the current connection attempt.
enum class ConnectionInitiator : int {
    none = 0,  // no request, or an automatic reconnection
    user = 1,
    smartRule = 2,
};

// The connection state the user sees, derived from the tunnel status. The manager enters only disconnected,
// connecting, connected, disconnecting and dead.
enum class ConnectionState : int {
    disconnected = 0,
    newConnection,
    gettingSevers,
    tryingServers,
    preflight,
    connecting,
    connected,
    disconnecting,
    dead,
};

// "Disconnected", "NewConnection", ...
std::string_view description(ConnectionState state);

}  // namespace hv::connection
