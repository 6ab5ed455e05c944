#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hv::ipc {

// Who is at the other end of a connected Unix socket, as the kernel recorded it when the connection was made.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
    // A pidfd of the peer process (from SO_PEERPIDFD, or opened by pid right away on older kernels), -1 when
    // none could be had; closed by the owner.
    int pidfd = -1;
};

std::optional<PeerCredentials> peerCredentials(int fd);

// A listening socket bound at `path` (close-on-exec); a stale socket file there is replaced. The socket is
// bound and listening under a name of its own in the same folder first, given to `prepare` (owner, mode), and
// only then moved to `path`: a client that finds the path finds a socket that takes connections. The error
// text says what failed.
std::variant<int, std::string> listenAt(
    const std::filesystem::path& path, int backlog = 16,
    const std::function<void(const std::filesystem::path&)>& prepare = {});
std::variant<int, std::string> connectTo(const std::filesystem::path& path);

}  // namespace hv::ipc
