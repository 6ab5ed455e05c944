#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helper/DefaultRoute.h"
#include "helper/DeviceUAPI.h"
#include "helper/DnsSettings.h"
#include "helper/HelperVPNProtocol.h"
#include "helper/NetworkChangeObserver.h"
#include "helper/SystemTools.h"
#include "helper/VPNSettings.h"
#include "helper/VPNStatus.h"
#include "platform/NotificationCenter.h"

namespace hv {
class UserDefaults;
}

namespace hv::helper {

class DnsBackend;
class VPNObserver;

// Where the tunnel finds its tools and how often it looks at the device; tests shorten the intervals.
struct WireguardOptions {
    std::string basePath = DeviceUAPI::defaultBasePath;
    std::string wireguardGoPath = DeviceUAPI::defaultWireguardGoPath;
    SystemTools tools;
    std::chrono::milliseconds handshakeInterval = std::chrono::seconds(15);
    std::uint32_t handshakeMaxFails = 10;
    std::chrono::milliseconds socketInterval = std::chrono::seconds(15);
    // A new tunnel counts as started once its first handshake is done, and fails when none comes this soon.
    std::chrono::milliseconds firstHandshakeTimeout = std::chrono::seconds(10);
    // How often the traffic counters are read, and how long sends may go unanswered before the tunnel is
    // dead.
    std::chrono::milliseconds stallInterval = std::chrono::seconds(2);
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(20);
    std::chrono::milliseconds networkSettle = std::chrono::milliseconds(100);
};

// Turns one VPNSettings into a running WireGuard tunnel and takes it down again: the user-space device,
// address and MTU, the default-route swap with a host route to the server through the old gateway, DNS, the
// device configuration, then watchers for handshakes, the control socket and network changes. Every step is
// reported to the observer. Whole operations (start, stop, a route change, a watcher's decision) run one at a
// time under one lock; the watchers sleep outside it.
class Wireguard : public HelperVPNProtocol {
  public:
    // Created in the network namespace of the calling thread, where its observer thread then listens.
    Wireguard(UserDefaults& state, DnsBackend& dns, WireguardOptions options = {},
              NotificationCenter& center = NotificationCenter::defaultCenter());
    ~Wireguard() override;
    Wireguard(const Wireguard&) = delete;
    Wireguard& operator=(const Wireguard&) = delete;

    // Set before the first start; every event and log line goes there.
    void setHelper(VPNObserver* helper) override;
    // Reports vpnStarting and vpnStarted(failReason:). A failed start keeps what it set, so no traffic leaks
    // past a half-made tunnel, until stopVpn().
    void startVpn(const VPNSettings& settings) override;
    // Works from every state; always ends with vpnStopped. With no tunnel running it still puts back what a
    // helper that was killed with a tunnel up left on the machine.
    void stopVpn() override;
    std::string tunnelInterface() const override { return interfaceName(); }
    // Puts back what the state file says a helper that ended without a stop left behind: the default route,
    // its devices, DNS and the IPv6 block. Run when the helper starts, before any client is served.
    void recover();

    VPNStatus status() const override;
    // The status, then the device as DeviceUAPI::describe() gives it while one runs.
    std::string description() const override;
    std::string interfaceName() const;

    // The state key listing the devices this helper made, so a later start removes exactly those.
    static constexpr const char* createdInterfacesKey = "CreatedInterfaces";
    // The state key holding the physical default route to put back, the server and the gateway its host route
    // goes through, saved before the tunnel takes the default route, so a start after a crash can put the
    // route back.
    static constexpr const char* originalRouteKey = "OriginalRoute";

  private:
    std::optional<std::string> start(const VPNSettings& settings, std::unique_lock<std::mutex>& lock);
    // Routes the tunnel through `defaultRoute` (the physical route the server is reached through) and keeps
    // `putBack` (the same route when none is given) as the route the stop restores.
    std::optional<std::string> setRoutes(const std::optional<DefaultRoute>& defaultRoute,
                                         const std::optional<DefaultRoute>& putBack = std::nullopt);
    void removeAllInterfaces();
    void recoverSaved();
    void saveOriginalRoute(const DefaultRoute& route, const std::string& serverGateway);
    void restoreSavedRoute();
    // The devices the state file says this helper made (checked names only).
    std::vector<std::string> recordedInterfaces() const;
    void deviceDeletedExternaly();
    void routesChanged(const Notification& notification);
    // Whether the host route to the running tunnel's server is still in place.
    bool serverRouted();
    void teardown();
    void setStatus(VPNStatus status);
    bool ip(const std::vector<std::string>& arguments, bool route);
    // The server's unreachable route behind its host route: `action` is "replace" or "del".
    static std::vector<std::string> serverFallbackRoute(const char* action, const std::string& server);
    // Runs the lines as one `ip -batch -` process, which stops at the first line that fails. Returns the
    // 1-based number of the failed line (logged like a failed command), 0 when all passed, with the output.
    std::pair<std::size_t, std::string> ipBatch(const std::vector<std::vector<std::string>>& lines,
                                                bool route);
    void recordInterface(const std::string& name, bool add);

    void startWatchers(std::uint64_t generation);
    void handshakeWatcher(std::uint64_t generation);
    void socketWatcher(std::uint64_t generation);
    // Sleeps `interval` unless the tunnel moves on first; false when this watcher's tunnel is gone.
    bool sleepFor(std::chrono::milliseconds interval, std::uint64_t generation);
    bool sleepUntil(std::chrono::steady_clock::time_point until, std::uint64_t generation);
    // Waits (with the lock let go) until the device has done its first handshake; false when none came in
    // time or the start was stopped meanwhile.
    bool awaitFirstHandshake(std::unique_lock<std::mutex>& lock);
    void joinFinishedWatchers();

    VPNObserver* helper_ = nullptr;
    UserDefaults& state_;
    const WireguardOptions options_;
    NotificationCenter& center_;
    DnsSettings dns_;

    mutable std::mutex mutex_;  // whole operations and the fields below
    std::condition_variable wake_;
    VPNStatus status_ = VPNStatus::disconnected;
    std::optional<VPNSettings> currentVPNSettings_;
    std::shared_ptr<DeviceUAPI> deviceUapi_;
    std::optional<DefaultRoute> currentRoute_;
    std::optional<DefaultRoute> originalRoute_;
    std::optional<std::string> serverGateway_;  // the gateway the server's host route was last set through
    std::uint64_t generation_ = 0;  // bumped at every start and stop; a watcher of an older one ends
    NotificationCenter::Token routesToken_;
    std::vector<std::thread> watchers_;

    std::unique_ptr<NetworkChangeObserver> networkObserver_;
};

}  // namespace hv::helper
