#include "ipc/UnixSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace hv::ipc {
namespace {

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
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
        peer.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, peer.pid, 0));
    }
    return peer;
}

std::variant<int, std::string> listenAt(const std::filesystem::path& path, int backlog) {
    const auto address = addressOf(path);
    if (!address) return "socket path too long or empty: " + path.string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("cannot create a socket for", path);
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        const std::string error = failure("cannot bind", path);
        ::close(fd);
        return error;
    }
    if (::listen(fd, backlog) != 0) {
        const std::string error = failure("cannot listen on", path);
        ::close(fd);
        return error;
    }
    return fd;
}

std::variant<int, std::string> connectTo(const std::filesystem::path& path) {
    const auto address = addressOf(path);
    if (!address) return "socket path too long or empty: " + path.string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("cannot create a socket for", path);
    int r;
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
