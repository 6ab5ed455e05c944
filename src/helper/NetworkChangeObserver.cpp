/*
 * Turns kernel route and address messages into one notification per burst of changes. The
 * constructor subscribes a netlink socket and starts a thread; run() polls that socket together
 * with an eventfd, and readMessages() marks which address families were touched. When the burst
 * has settled or lasted long enough, run() posts the marked keys from that same thread. The
 * destructor signals the eventfd, joins the thread and only then closes both descriptors.
 */
#include "helper/NetworkChangeObserver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "helper/VPNObserver.h"
#include "platform/NotificationCenter.h"

namespace hv::helper {

NetworkChangeObserver::NetworkChangeObserver(NotificationCenter& center, VPNObserver* helper,
                                             std::chrono::milliseconds settle,
                                             std::chrono::milliseconds longestWait)
    : center_(center), settle_(settle), longestWait_(longestWait) {
    // Non-blocking, because readMessages() reads until the queue is empty and would otherwise hang
    // on its last recv.
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The bind is what joins the multicast groups. On failure the thread is never started, and
    // socket_ at -1 makes isListening() false; the eventfd is left for the destructor to close.
    if (socket_ < 0 || wake_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        if (helper != nullptr) helper->logError("WG - enabling networking notifications failed");
        return;
    }
    thread_ = std::thread([this] { run(); });
}

NetworkChangeObserver::~NetworkChangeObserver() {
    if (thread_.joinable()) {
        // An eventfd takes writes of eight bytes, hence the 64-bit value; it makes the poll in
        // run() return at once.
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        // The descriptors must outlive the thread, which may still be polling or reading them
        // until this returns.
        thread_.join();
    }
    if (socket_ >= 0) ::close(socket_);
    if (wake_ >= 0) ::close(wake_);
}

// Only ever sets the two flags, so a burst can gather over several calls. False means the socket
// failed for good and run() should end.
bool NetworkChangeObserver::readMessages(bool& ipv4, bool& ipv6) {
    alignas(nlmsghdr) char buffer[16384];
    while (true) {
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n < 0) {
            // ENOBUFS: the kernel dropped messages; something changed, so report both.
            if (errno == ENOBUFS) ipv4 = ipv6 = true;
            // EAGAIN is the normal end, with the queue drained. After EINTR the next poll reports
            // whatever is still queued.
            return errno == EAGAIN || errno == EINTR || errno == ENOBUFS;
        }
        int length = static_cast<int>(n);
        // One datagram may carry several messages; NLMSG_NEXT also lowers length, which NLMSG_OK
        // checks before each header is used.
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            switch (header->nlmsg_type) {
                case RTM_NEWROUTE:
                case RTM_DELROUTE: {
                    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
                    if (route->rtm_table != RT_TABLE_MAIN) break;  // local and cache entries follow addresses
                    (route->rtm_family == AF_INET6 ? ipv6 : ipv4) = true;
                    break;
                }
                case RTM_NEWADDR:
                case RTM_DELADDR: {
                    const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
                    (address->ifa_family == AF_INET6 ? ipv6 : ipv4) = true;
                    break;
                }
                default:
                    break;
            }
        }
    }
}

void NetworkChangeObserver::run() {
    using Clock = std::chrono::steady_clock;
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
    bool ipv4 = false;
    bool ipv6 = false;
    Clock::time_point first;  // of the burst being gathered
    Clock::time_point last;
    while (true) {
        // Wait without limit for the first message, then only `settle` for more of the same burst, and never
        // beyond `longestWait` from its first message.
        const bool pending = ipv4 || ipv6;
        int timeout = -1;
        if (pending) {
            const auto due = std::min(last + settle_, first + longestWait_);
            // Rounded up, since a remainder under a millisecond would become 0 and make the loop
            // spin; held at 0 or more, since poll takes a negative time-out as no limit. With the
            // default times and a change every 60 ms, the one at 960 ms leaves min(1060, 1000) -
            // 960 = 40 ms to wait.
            timeout = static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count()));
        }
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) return;
        // Tested before the socket, so shutdown wins even in the middle of a burst, whose keys are
        // then not posted.
        if (ready > 0 && fds[1].revents != 0) return;
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            if (!readMessages(ipv4, ipv6)) return;
            const auto now = Clock::now();
            // pending was taken before the read, so only the message that opens a burst sets its
            // start.
            if (!pending) first = now;
            last = now;
        }
        if (!(ipv4 || ipv6)) continue;
        // Checked against a freshly computed deadline, because the read above may have moved last.
        if (Clock::now() < std::min(last + settle_, first + longestWait_)) continue;
        std::vector<std::string> keys;
        if (ipv4) keys.emplace_back(ipv4Key);
        if (ipv6) keys.emplace_back(ipv6Key);
        // With both flags clear, the next poll again waits without limit and the next change opens
        // a new burst.
        ipv4 = ipv6 = false;
        center_.post(notificationName, this, {{"changedKeys", keys}});
    }
}

}  // namespace hv::helper
