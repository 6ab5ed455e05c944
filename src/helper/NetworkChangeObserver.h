#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace hv {
class NotificationCenter;
}

namespace hv::helper {

class VPNObserver;

// Tells the helper when the machine's IPv4 or IPv6 routes or addresses change, so the tunnel can re-check the
// default route. Listens on rtnetlink from its own thread (in the network namespace of the thread that
// creates it) and posts `notificationName` with the changed keys under userInfo "changedKeys"
// (std::vector<std::string>). Bursts within `settle` are coalesced into one post, so the helper's own route
// changes do not queue a notification each; a burst that goes on is posted `longestWait` after its first
// change at the latest, so a stream of changes cannot hold the post back for as long as it lasts.
class NetworkChangeObserver {
  public:
    static constexpr const char* notificationName = "DynamicStoreObserver.CallBack";
    static constexpr const char* ipv4Key = "State:/Network/Global/IPv4";
    static constexpr const char* ipv6Key = "State:/Network/Global/IPv6";

    NetworkChangeObserver(NotificationCenter& center, VPNObserver* helper,
                          std::chrono::milliseconds settle = std::chrono::milliseconds(100),
                          std::chrono::milliseconds longestWait = std::chrono::seconds(1));
    ~NetworkChangeObserver();
    NetworkChangeObserver(const NetworkChangeObserver&) = delete;
    NetworkChangeObserver& operator=(const NetworkChangeObserver&) = delete;

    // False when the listener could not be set up; it then never posts.
    bool isListening() const { return socket_ >= 0; }

  private:
    void run();
    // Reads what is queued on the socket; adds the keys it touches.
    bool readMessages(bool& ipv4, bool& ipv6);

    NotificationCenter& center_;
    const std::chrono::milliseconds settle_;
    const std::chrono::milliseconds longestWait_;
    int socket_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace hv::helper
