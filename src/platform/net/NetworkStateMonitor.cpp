/*
 * Keeps a copy of one network namespace's links, addresses and default routes and answers from it
 * whether the network is up. The constructor opens a netlink socket, joins the change groups and
 * reads everything once; each later isNetworkUp() drains the queued notifications in catchUp() and
 * then evaluates the tables in computeUp(). Notifications and full listings share one path,
 * through apply() into applyLink(), applyAddress() and applyRoute(). Where a change has effects
 * the kernel does not report, a resync flag is set and catchUp() reads the listing again. Socket,
 * buffer and tables are shared, so catchUp() must run with mutex_ held.
 */
#include "platform/net/NetworkStateMonitor.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace hv {
namespace {

// Bounds one datagram: recv cuts off whatever does not fit.
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr int kReceiveBuffer = 1 << 20;
// Limits the silence before each datagram of a listing, not the listing as a whole, which may take
// longer in total.
constexpr int kDumpWaitMs = 2000;

// Left-aligns an address in 16 zeroed bytes so that both families share one key type: IPv4 fills
// the first 4 bytes and leaves 12 zeros. The min keeps an overlong attribute from writing past the
// array.
std::array<std::uint8_t, 16> bytesOf(const rtattr* attribute) {
    std::array<std::uint8_t, 16> bytes{};
    const auto length = std::min<std::size_t>(RTA_PAYLOAD(attribute), bytes.size());
    std::memcpy(bytes.data(), RTA_DATA(attribute), length);
    return bytes;
}

}  // namespace

ino_t NetworkStateMonitor::currentNamespaceId() {
    // The thread's own ns directory, opened once per thread: the "net" link is read through it on every
    // question (each request asks), without looking up the thread's proc directory again, which costs more
    // than the read. The link is resolved when read, so a thread that moved to another namespace is seen
    // there. (A child forked without exec would keep its parent thread's directory; this program only starts
    // processes with exec.)
    struct Directory {
        int fd = ::open("/proc/thread-self/ns", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ~Directory() {
            if (fd >= 0) ::close(fd);
        }
    };
    thread_local const Directory directory;
    char link[64];
    const ssize_t size = directory.fd >= 0 ? ::readlinkat(directory.fd, "net", link, sizeof link)
                                           : ::readlink("/proc/thread-self/ns/net", link, sizeof link);
    // "net:[4026531840]"
    constexpr std::string_view kPrefix = "net:[";
    // readlinkat does not terminate the text, so its length comes from the return value. A failed
    // read gives an empty text, which the prefix test turns into 0.
    const std::string_view text(link, size > 0 ? static_cast<std::size_t>(size) : 0);
    if (!text.starts_with(kPrefix) || !text.ends_with(']')) return 0;
    ino_t inode = 0;
    // For the 16 characters of the example, 16 - 5 - 1 leaves the 10 digits. The tests above
    // guarantee at least 6 characters, so the subtraction cannot wrap.
    const auto digits = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
    return error == std::errc() && end == digits.data() + digits.size() ? inode : 0;
}

NetworkStateMonitor::NetworkStateMonitor() : buffer_(kBufferSize) {
    // A socket stays in the namespace its creating thread was in, so the id is taken on the same
    // thread right beside the socket's creation.
    namespace_ = currentNamespaceId();
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socket_ < 0) return;
    // Bursts (a tunnel's routes) between two questions must fit; an overrun is survived by reading anew.
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0) {
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(socket_);
        // The -1 marks the monitor as unusable and keeps the destructor from closing the same
        // descriptor number a second time.
        socket_ = -1;
        return;
    }
    std::lock_guard lock(mutex_);
    // The groups were joined by bind already, so a change made during this first listing is queued
    // on the socket rather than missed.
    resyncAll_ = true;
    catchUp();
}

NetworkStateMonitor::~NetworkStateMonitor() {
    if (socket_ >= 0) ::close(socket_);
}

bool NetworkStateMonitor::isNetworkUp() {
    // Readable without the lock because socket_ is assigned only in the constructor.
    if (socket_ < 0) return false;
    std::lock_guard lock(mutex_);
    catchUp();
    return computeUp();
}

// Alternates between draining the socket and repeating listings until no resync flag is left. The
// limit of 8 rounds keeps constant changes from holding the caller forever; a flag still set
// afterwards stays set, so the next question resumes the work.
void NetworkStateMonitor::catchUp() {
    for (int round = 0; round < 8; ++round) {
        for (;;) {
            const ssize_t got = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOBUFS) {  // notifications were lost: only a full read is right again
                    resyncAll_ = true;
                    continue;
                }
                break;
            }
            bool failed = false;
            // Sequence 0 means that no listing is awaited: end and error messages are then
            // ignored, and failed stays false.
            apply(buffer_.data(), static_cast<std::size_t>(got), 0, failed);
        }
        if (resyncAll_) {
            // The flags are cleared before the listings, not after, because messages applied
            // during a listing may set them again, and that request must survive into the next
            // round.
            resyncAll_ = resyncRoutes_ = false;
            links_.clear();
            addresses_.clear();
            routes_.clear();
            if (!dump(RTM_GETLINK) || !dump(RTM_GETADDR) || !dump(RTM_GETROUTE)) resyncAll_ = true;
        } else if (resyncRoutes_) {
            resyncRoutes_ = false;
            routes_.clear();
            if (!dump(RTM_GETROUTE)) resyncAll_ = true;
        }
        if (!resyncAll_ && !resyncRoutes_) return;
    }
}

// Returns true only when the kernel has ended the listing with this request's sequence number.
// After a failed send, a timeout, an overrun or an error message it returns false, and catchUp()
// then schedules a full read, since the table may be half filled.
bool NetworkStateMonitor::dump(int type) {
    struct {
        nlmsghdr header;
        rtgenmsg message;
    } request{};
    const std::uint32_t seq = nextSeq_++;
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = static_cast<std::uint16_t>(type);
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    // Asks for every address family at once; applyAddress() and applyRoute() drop what is neither
    // IPv4 nor IPv6.
    request.message.rtgen_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket_, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0) {
        return false;
    }
    for (;;) {
        pollfd waiting{socket_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, kDumpWaitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (got < 0) {
            // EAGAIN can follow a successful poll, so it leads back to waiting instead of failing
            // the listing.
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;  // an overrun also spoils the listing
        }
        bool failed = false;
        if (!apply(buffer_.data(), static_cast<std::size_t>(got), seq, failed)) return !failed;
    }
}

bool NetworkStateMonitor::apply(const std::uint8_t* data, std::size_t size, std::uint32_t seq, bool& failed) {
    bool going = true;
    auto length = static_cast<unsigned>(size);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        switch (header->nlmsg_type) {
            case NLMSG_DONE:
                // Only the awaited sequence number ends a listing. If request 4 timed out and
                // request 5 is running, a late end message for 4 is passed over and reading goes
                // on.
                if (seq != 0 && header->nlmsg_seq == seq) going = false;
                break;
            case NLMSG_ERROR:
                if (seq != 0 && header->nlmsg_seq == seq) going = false, failed = true;
                break;
            case RTM_NEWLINK:
            case RTM_DELLINK:
                applyLink(*header);
                break;
            case RTM_NEWADDR:
            case RTM_DELADDR:
                applyAddress(*header);
                break;
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
                applyRoute(*header);
                break;
            default:
                break;
        }
    }
    return going;
}

void NetworkStateMonitor::applyLink(const nlmsghdr& header) {
    // A message too short for its fixed part is skipped before any field of it is read; the
    // address and route handlers do the same.
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
    const int index = info->ifi_index;
    if (header.nlmsg_type == RTM_DELLINK) {
        // The kernel drops the link's addresses and routes without telling each.
        links_.erase(index);
        std::erase_if(addresses_, [&](const Address& a) { return std::get<2>(a) == index; });
        std::erase_if(routes_, [&](const Route& r) { return std::get<3>(r) == index; });
        return;
    }
    const auto known = links_.find(index);
    // A link going down loses its IPv4 routes without a word, and one coming up may get routes back: read
    // the routes anew after either.
    if (known != links_.end() && ((known->second.flags ^ info->ifi_flags) & IFF_UP)) resyncRoutes_ = true;
    links_[index].flags = info->ifi_flags;
}

void NetworkStateMonitor::applyAddress(const nlmsghdr& header) {
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&header));
    if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6) return;
    std::array<std::uint8_t, 16> bytes{};
    auto length = static_cast<int>(IFA_PAYLOAD(&header));
    for (auto* attribute = IFA_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == IFA_ADDRESS || attribute->rta_type == IFA_LOCAL) {
            bytes = bytesOf(attribute);
            // IFA_LOCAL wins whatever the order of the attributes, since on a point-to-point link
            // IFA_ADDRESS is the peer. Additions and removals must build the same key, or the
            // erase below finds nothing.
            if (attribute->rta_type == IFA_LOCAL) break;
        }
    }
    const Address address{info->ifa_family, info->ifa_prefixlen, static_cast<int>(info->ifa_index), bytes};
    if (header.nlmsg_type == RTM_NEWADDR) {
        addresses_.insert(address);
    } else {
        // Routes that relied on the address go with it, again without a word.
        if (addresses_.erase(address) > 0) resyncRoutes_ = true;
    }
}

// Keeps only default routes, those with destination length 0, of unicast type in the main table.
// Other routes are dropped without touching routes_.
void NetworkStateMonitor::applyRoute(const nlmsghdr& header) {
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
    const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(&header));
    if ((info->rtm_family != AF_INET && info->rtm_family != AF_INET6) || info->rtm_dst_len != 0) return;
    std::uint32_t table = info->rtm_table, priority = 0;
    int oif = 0;
    std::array<std::uint8_t, 16> gateway{};
    const rtattr* multipath = nullptr;
    auto length = static_cast<int>(RTM_PAYLOAD(&header));
    for (auto* attribute = RTM_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        switch (attribute->rta_type) {
            case RTA_TABLE:
                // The header's table field has only 8 bits; the attribute carries the full 32-bit
                // number and overrides it when present.
                std::memcpy(&table, RTA_DATA(attribute), sizeof table);
                break;
            case RTA_PRIORITY:
                std::memcpy(&priority, RTA_DATA(attribute), sizeof priority);
                break;
            case RTA_OIF:
                std::memcpy(&oif, RTA_DATA(attribute), sizeof oif);
                break;
            case RTA_GATEWAY:
                gateway = bytesOf(attribute);
                break;
            case RTA_MULTIPATH:
                multipath = attribute;
                break;
            default:
                break;
        }
    }
    if (table != RT_TABLE_MAIN || info->rtm_type != RTN_UNICAST) return;
    std::vector<Route> routes;
    // A multipath route carries its interfaces inside the nested hops, not in RTA_OIF. It becomes
    // one Route per hop, so that computeUp() can test each interface by itself: two hops over
    // interfaces 2 and 3 give two entries.
    if (multipath) {
        auto left = static_cast<int>(RTA_PAYLOAD(multipath));
        for (auto* hop = static_cast<const rtnexthop*>(RTA_DATA(multipath)); RTNH_OK(hop, left);
             left -= NLMSG_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
            std::array<std::uint8_t, 16> hopGateway{};
            auto hopLength = static_cast<int>(hop->rtnh_len - sizeof(rtnexthop));
            for (auto* attribute = RTNH_DATA(hop); RTA_OK(attribute, hopLength);
                 attribute = RTA_NEXT(attribute, hopLength)) {
                if (attribute->rta_type == RTA_GATEWAY) hopGateway = bytesOf(attribute);
            }
            routes.emplace_back(info->rtm_family, priority, info->rtm_tos, hop->rtnh_ifindex, hopGateway);
        }
    } else {
        routes.emplace_back(info->rtm_family, priority, info->rtm_tos, oif, gateway);
    }
    // The old entry must go before the insert below. If a default route with priority 100 moves
    // from interface 2 to 3, the two entries differ in interface, so the set would otherwise keep
    // both and still count interface 2.
    if (header.nlmsg_type == RTM_NEWROUTE && (header.nlmsg_flags & NLM_F_REPLACE)) {
        // Took the place of the route with the same key, whose removal is not reported.
        std::erase_if(routes_, [&](const Route& r) {
            return std::get<0>(r) == info->rtm_family && std::get<1>(r) == priority &&
                   std::get<2>(r) == info->rtm_tos;
        });
    }
    for (const auto& route : routes) {
        if (header.nlmsg_type == RTM_NEWROUTE) {
            routes_.insert(route);
        } else {
            routes_.erase(route);
        }
    }
}

// One route is enough when its own interface is up, is not loopback and has an address. The
// address may be of the other family than the route, as only the interface index is compared.
bool NetworkStateMonitor::computeUp() const {
    for (const auto& route : routes_) {
        const int index = std::get<3>(route);
        const auto link = links_.find(index);
        // A route can name an interface that links_ does not hold; it is then passed over.
        if (link == links_.end() || !(link->second.flags & IFF_UP) || (link->second.flags & IFF_LOOPBACK)) {
            continue;
        }
        const auto address = std::find_if(addresses_.begin(), addresses_.end(),
                                          [&](const Address& a) { return std::get<2>(a) == index; });
        if (address != addresses_.end()) return true;
    }
    return false;
}

}  // namespace hv
