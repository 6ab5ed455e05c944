/*
 * Opens the listening or the connecting end of a Unix stream socket, and asks the kernel who is at
 * the other end of a connection. Both openers return either a descriptor, which the caller must
 * close, or an error text, and on failure they close what they had opened. The error texts read
 * errno, so each is built before a cleanup call can change it.
 */
#include "ipc/UnixSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef SO_PEERPIDFD
// For system headers that do not define the option. Where the kernel does not know it either,
// getsockopt fails and peerCredentials opens the pidfd by pid instead.
#define SO_PEERPIDFD 77
#endif

namespace hv::ipc {
namespace {

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path must also hold the closing NUL, so with the 108 bytes it has on Linux the longest
    // path is 107.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::string failure(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    PeerCredentials peer;
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;

    std::vector<gid_t> groups(64);
    socklen_t groupsLength = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    // When the list does not fit, the kernel reports ERANGE and the length in bytes it needs: 100
    // groups of 4 bytes give 400, so the second try has room for 100.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupsLength) != 0 && errno == ERANGE) {
        groups.resize(groupsLength / sizeof(gid_t));
        groupsLength = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groupsLength) != 0) groupsLength = 0;
    }
    groups.resize(groupsLength / sizeof(gid_t));
    peer.groups = std::move(groups);

    int pidfd = -1;
    socklen_t pidfdLength = sizeof(pidfd);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &pidfdLength) == 0 && pidfd >= 0) {
        peer.pidfd = pidfd;
    } else if (peer.pid > 0) {
        // A failed call returns -1, the same value that stands for having no pidfd.
        peer.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0));
    }
    return peer;
}

std::variant<int, std::string> listenAt(const std::filesystem::path& path, int backlog,
                                        const std::function<void(const std::filesystem::path&)>& prepare) {
    const auto address = addressOf(path);
    if (!address) return "socket path too long or empty: " + path.string();
    // Bound at the path itself, a client could find the file before the socket listens and be refused. A path
    // with no room for the longer name is bound directly.
    const std::filesystem::path staging = path.string() + "." + std::to_string(::getpid()) + ".new";
    const auto stagingAddress = addressOf(staging);
    const std::filesystem::path& bound = stagingAddress ? staging : path;
    struct stat existing {};
    // The rename at the end would silently replace a regular file, so anything but a socket stops
    // here. lstat does not follow symbolic links, so a link is refused too. errno is set by hand
    // because failure() reads it.
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
        errno = EADDRINUSE;
        return failure("cannot bind", path);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("cannot create a socket for", path);
    // A stale socket at the name bound (one at `path` is replaced by the move below).
    if (::lstat(bound.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(bound.c_str());
    const auto& boundAddress = stagingAddress ? *stagingAddress : *address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&boundAddress), sizeof(boundAddress)) != 0) {
        const std::string error = failure("cannot bind", bound);
        ::close(fd);
        return error;
    }
    const auto fail = [&](const std::string& what) {
        const std::string error = failure(what, path);
        if (stagingAddress) ::unlink(staging.c_str());
        ::close(fd);
        return error;
    };
    if (::listen(fd, backlog) != 0) return fail("cannot listen on");
    // This runs before the move, so with a staging name the socket already has its owner and mode
    // when it appears at its final path.
    if (prepare) prepare(bound);
    // rename replaces a stale socket at the path in one step, and the socket goes on listening
    // under its new name.
    if (stagingAddress && ::rename(staging.c_str(), path.c_str()) != 0)
        return fail("cannot move the socket to");
    return fd;
}

std::variant<int, std::string> connectTo(const std::filesystem::path& path) {
    const auto address = addressOf(path);
    if (!address) return "socket path too long or empty: " + path.string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("cannot create a socket for", path);
    int r;
    // A signal can interrupt a connect that waits for room in the listener's backlog; the call is
    // then repeated.
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const std::string error = failure("cannot connect to", path);
        ::close(fd);
        return error;
    }
    return fd;
}

}  // namespace hv::ipc
