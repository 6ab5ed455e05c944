#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "ipc/UnixSocket.h"

namespace hv::helper {

// Which processes may drive the helper.
struct ClientPolicy {
    // The installed application. A client must be running this very file.
    std::filesystem::path allowedClient;
    // Besides root, users with this group (primary or supplementary) may connect; none: root only.
    std::optional<gid_t> clientGroup;
};

// The check could not be made (the client's or the allowed executable could not be examined).
struct CodesignCheckError {
    std::string message;
};

// True when the peer runs the allowed client executable, that file is owned by root and writable by nobody
// else, and the peer's user is root or in the client group. The peer is identified by the credentials the
// kernel recorded at connect time and by its pidfd, so a process that exits and whose PID is reused cannot
// pass in its place.
std::variant<bool, CodesignCheckError> checkClient(const ipc::PeerCredentials& peer,
                                                   const ClientPolicy& policy);

// A group given by name or as a number; none when there is no such group.
std::optional<gid_t> groupNamed(const std::string& nameOrId);

}  // namespace hv::helper
