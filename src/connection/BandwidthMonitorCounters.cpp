/*
 * Adds up the received and sent bytes of the links whose names start with a prefix, by asking the
 * kernel over rtnetlink. The constructor opens one socket that later reads reuse; if that fails,
 * socket_ is -1 and read() returns zeros. Each read() sends a dump request under a new sequence
 * number and collects replies until the closing message. The socket and the sequence number are
 * shared without a lock, so calls must not overlap.
 */
#include "connection/BandwidthMonitorCounters.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace hv::connection {

NetlinkInterfaceCounters::NetlinkInterfaceCounters(const Clock& clock) : clock_(clock) {
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket_ < 0) return;
    // nl_pid stays 0, which lets the kernel assign the socket's address.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // A dump never takes long; a kernel that does not answer must not stall the main thread.
    timeval timeout{1, 0};
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

NetlinkInterfaceCounters::~NetlinkInterfaceCounters() {
    if (socket_ >= 0) ::close(socket_);
}

BandwidthUsage NetlinkInterfaceCounters::read(std::string_view prefix) {
    // Nothing is ever added to this value: the failure paths return it, while the totals grow in a
    // separate one, so a dump cut short never yields a partial sum.
    BandwidthUsage sum(0, 0, clock_.now());
    if (socket_ < 0) return sum;

    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++sequence_;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket_, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0)
        return sum;

    BandwidthUsage found(0, 0, sum.date);
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    for (;;) {
        // A dump can span several datagrams, hence the loop. After one second without data the
        // receive timeout makes this return -1, which ends the read with zeros.
        const ssize_t length = ::recv(socket_, buffer.data(), buffer.size(), 0);
        if (length <= 0) return sum;
        int remaining = static_cast<int>(length);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_seq != sequence_) continue;  // the tail of an earlier, abandoned dump
            if (message->nlmsg_type == NLMSG_DONE) return found;
            if (message->nlmsg_type == NLMSG_ERROR) return sum;
            if (message->nlmsg_type != RTM_NEWLINK) continue;

            auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(message));
            // What follows the two fixed headers of 16 bytes each: a message of 1000 bytes leaves
            // 968 for attributes.
            int attributesLength =
                static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *info));
            std::string_view name;
            const void* stats64 = nullptr;
            const void* stats32 = nullptr;
            for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, attributesLength);
                 attribute = RTA_NEXT(attribute, attributesLength)) {
                // The size tests below keep the later copies inside the attribute.
                const auto payload = RTA_PAYLOAD(attribute);
                if (attribute->rta_type == IFLA_IFNAME && payload > 0) {
                    // The kernel ends the name with a null byte, which the payload counts and the
                    // view leaves out: "utun0" has a payload of 6 and a view of 5.
                    name = std::string_view(static_cast<const char*>(RTA_DATA(attribute)));
                } else if (attribute->rta_type == IFLA_STATS64 && payload >= sizeof(rtnl_link_stats64)) {
                    stats64 = RTA_DATA(attribute);
                } else if (attribute->rta_type == IFLA_STATS && payload >= sizeof(rtnl_link_stats)) {
                    stats32 = RTA_DATA(attribute);
                }
            }
            if (name.empty() || !name.starts_with(prefix)) continue;
            // Attributes are only 4-byte aligned: copy before reading the 64-bit fields.
            if (stats64) {
                rtnl_link_stats64 copy;
                std::memcpy(&copy, stats64, sizeof copy);
                found.received += copy.rx_bytes;
                found.sent += copy.tx_bytes;
            } else if (stats32) {
                // These counters are 32 bits wide and wrap at 4 GiB, so they serve only when no
                // 64-bit ones were found.
                rtnl_link_stats copy;
                std::memcpy(&copy, stats32, sizeof copy);
                found.received += copy.rx_bytes;
                found.sent += copy.tx_bytes;
            }
        }
    }
}

}  // namespace hv::connection
