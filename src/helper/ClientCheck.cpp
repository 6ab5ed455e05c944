/*
 * Decides whether a connected peer may drive the helper, and turns a configured group into the id
 * that decision compares. The check pins the process first, then compares its executable with the
 * allowed file, then looks at the user. An error means something could not be examined, while
 * false means the examination succeeded and the peer is refused.
 */
#include "helper/ClientCheck.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hv::helper {

std::variant<bool, CodesignCheckError> checkClient(const ipc::PeerCredentials& peer,
                                                   const ClientPolicy& policy) {
    struct stat allowed {};
    if (::stat(policy.allowedClient.c_str(), &allowed) != 0) {
        return CodesignCheckError{"cannot examine the allowed client " + policy.allowedClient.string() +
                                  ": " + std::strerror(errno)};
    }
    if (peer.pid <= 0 || peer.pidfd < 0) {
        return CodesignCheckError{"no process handle for PID " + std::to_string(peer.pid)};
    }

    const std::string procPath = "/proc/" + std::to_string(peer.pid);
    const int procFd = ::open(procPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return CodesignCheckError{"cannot open " + procPath + ": " + std::strerror(errno)};
    // The pidfd still names a live process, so the PID has not been reused and procFd is that process. A
    // pidfd turns readable when its process ends: asking needs no right to signal a client run by another
    // user.
    pollfd watch{peer.pidfd, POLLIN, 0};
    const bool alive = ::poll(&watch, 1, 0) == 0;
    struct stat running {};
    // Follows the exe link to the file itself, so the comparison does not depend on path text.
    const bool examined = alive && ::fstatat(procFd, "exe", &running, 0) == 0;
    // Saved here because close() may overwrite errno.
    const int examineError = errno;
    ::close(procFd);
    if (!alive) return CodesignCheckError{"the process with PID " + std::to_string(peer.pid) + " has exited"};
    if (!examined) {
        return CodesignCheckError{"cannot examine the executable of PID " + std::to_string(peer.pid) + ": " +
                                  std::strerror(examineError)};
    }

    // A copy of the client has another inode and is refused.
    if (running.st_dev != allowed.st_dev || running.st_ino != allowed.st_ino) return false;
    // Mode 0755 passes; 0775 has the group write bit and is refused.
    if (allowed.st_uid != 0 || (allowed.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    // Root skips only the group rule, not the executable checks above.
    if (peer.uid == 0) return true;
    if (!policy.clientGroup) return false;
    const gid_t group = *policy.clientGroup;
    return peer.gid == group || std::find(peer.groups.begin(), peer.groups.end(), group) != peer.groups.end();
}

std::optional<gid_t> groupNamed(const std::string& nameOrId) {
    if (nameOrId.empty()) return std::nullopt;
    // All digits are taken as an id without a lookup: "1000" gives 1000.
    if (std::all_of(nameOrId.begin(), nameOrId.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        try {
            return static_cast<gid_t>(std::stoul(nameOrId));
        } catch (...) {
            // stoul throws when the number is out of its range.
            return std::nullopt;
        }
    }
    group entry{};
    group* found = nullptr;
    std::string buffer(16384, '\0');
    // An unknown name can return 0 with found left null, so both are tested.
    if (::getgrnam_r(nameOrId.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return found->gr_gid;
}

}  // namespace hv::helper
