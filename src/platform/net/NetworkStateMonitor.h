#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

struct nlmsghdr;

namespace hv {

// Whether the network of one network namespace is up: an interface other than loopback that is up, has an
// address and carries a default route of the main table. The state is kept from the kernel's rtnetlink
// notifications of links, addresses and routes (after one full read at construction) instead of being read
// afresh for every question. Each question first takes in the notifications queued since the last one, and
// the kernel queues them before the change it reports is acknowledged, so a change that has been made is
// seen by the next question.
//
// Watches the network namespace of the thread that constructs it, whatever thread asks later. Thread safe.
class NetworkStateMonitor {
  public:
    NetworkStateMonitor();
    ~NetworkStateMonitor();
    NetworkStateMonitor(const NetworkStateMonitor&) = delete;
    NetworkStateMonitor& operator=(const NetworkStateMonitor&) = delete;

    // False when the kernel could not be asked; isNetworkUp() is then always false.
    bool isValid() const { return socket_ >= 0; }
    bool isNetworkUp();

    // The watched namespace's inode number (/proc/thread-self/ns/net links to "net:[inode]").
    ino_t namespaceId() const { return namespace_; }
    // The namespace of the calling thread, or 0 when it cannot be told.
    static ino_t currentNamespaceId();

  private:
    struct Link {
        unsigned flags = 0;
    };
    // family, prefix length, interface, address bytes
    using Address = std::tuple<int, int, int, std::array<std::uint8_t, 16>>;
    // family, priority, type of service, interface, gateway bytes
    using Route = std::tuple<int, std::uint32_t, int, int, std::array<std::uint8_t, 16>>;

    // Takes in what is queued; on an overrun (or when a change needs it) reads the whole state again.
    void catchUp();
    // Asks for a full listing of one kind and applies it together with whatever else arrives meanwhile.
    bool dump(int type);
    // Applies the messages in one datagram; returns false when the listing `seq` has ended.
    bool apply(const std::uint8_t* data, std::size_t size, std::uint32_t seq, bool& failed);
    void applyLink(const ::nlmsghdr& header);
    void applyAddress(const ::nlmsghdr& header);
    void applyRoute(const ::nlmsghdr& header);
    bool computeUp() const;

    int socket_ = -1;
    ino_t namespace_ = 0;
    std::mutex mutex_;
    std::uint32_t nextSeq_ = 1;
    bool resyncRoutes_ = false;
    bool resyncAll_ = false;
    std::map<int, Link> links_;
    std::set<Address> addresses_;
    std::set<Route> routes_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace hv
