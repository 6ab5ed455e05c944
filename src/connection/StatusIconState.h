#pragma once

namespace hv::connection {

// The states of the tray icon that the connection side sets.
enum class StatusIconState : int {
    normal = 0,
    connected = 1,
    connectedError = 2,
    userAttentionNeeded = 3,
    error = 4,
};

}  // namespace hv::connection
