#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"
#include "platform/Timer.h"
#include "platform/systemvpn/IpsecDaemon.h"
#include "platform/systemvpn/SystemVpnProfile.h"

namespace hv {

// Status of the system VPN connection; the numbers are the ones the VPN core maps.
enum class SystemVpnStatus : int {
    invalid = 0,
    disconnected = 1,
    connecting = 2,
    connected = 3,
    reasserting = 4,
    disconnecting = 5,
};

struct SystemVpnError {
    std::string localizedDescription;
};

class SystemVpnConfiguration;

// The tunnel of the stored profile.
class SystemVpnConnection {
  public:
    SystemVpnStatus status() const { return status_; }
    std::optional<WallTime> connectedDate() const { return connectedDate_; }

    // Starts the tunnel of the saved, enabled profile; the way up is reported by status changes. An error
    // when there is no such profile or its credential cannot be read. Whether the IPsec daemon answers and
    // reports events is learnt on the way: an attempt it refuses goes down, with startError() saying why.
    std::optional<SystemVpnError> startVPNTunnel();
    void stopVPNTunnel();
    // Why the last start's attempt went down before its exchange with the server began: the IPsec daemon
    // did not answer or report events (this machine's reasons). Empty when it got that far and at each start.
    const std::optional<SystemVpnError>& startError() const { return startError_; }

  private:
    friend class SystemVpnConfiguration;
    explicit SystemVpnConnection(SystemVpnConfiguration& owner) : owner_(owner) {}

    SystemVpnConfiguration& owner_;
    SystemVpnStatus status_ = SystemVpnStatus::invalid;
    std::optional<WallTime> connectedDate_;
    std::optional<SystemVpnError> startError_;
};

// The system's personal VPN configuration: one IKEv2 profile kept as JSON in the configuration folder, its
// tunnel run by an IPsec daemon. The profile's fields are edited in memory and stored by saveToPreferences;
// loadFromPreferences replaces them with what is stored. With on-demand on, a tunnel that goes down without
// being stopped is started again. A profile that disconnects on sleep has its tunnel taken down when the
// machine is about to sleep, and on-demand waits for the wake. Everything runs on the main queue; completions
// and status notifications are delivered there. The daemon is called only from the configuration's control
// queue: a daemon that is slow to answer holds no call on the main queue.
class SystemVpnConfiguration {
  public:
    // Posted on the default notification centre with the connection as object at every status change.
    static constexpr const char* statusDidChangeNotification = "SystemVpnStatusDidChange";
    // The daemon's name of the tunnel.
    static constexpr const char* tunnelName = "halvane-ikev2";
    // The machine's sleep and wake as the workspace announces them (from logind's PrepareForSleep).
    static constexpr const char* willSleepNotification = "WorkspaceWillSleepNotification";
    static constexpr const char* didWakeNotification = "WorkspaceDidWakeNotification";

    struct Options {
        std::filesystem::path profilePath;  // empty: <config folder>/ikev2-profile.json
        std::shared_ptr<IpsecDaemon> daemon;
        MainQueue* queue = nullptr;  // nullptr: MainQueue::shared()
        // Where sleep and wake are announced; nullptr: the default centre.
        NotificationCenter* workspaceCenter = nullptr;
        Duration onDemandRetryInterval = std::chrono::seconds(5);
        Duration initiateTimeout = std::chrono::seconds(30);
        // Chosen for the profile's AES-256/SHA-256 with perfect forward secrecy: DH group 14.
        std::string ikeProposal = "aes256-sha256-modp2048";
        std::string espProposal = "aes256-sha256-modp2048";
    };
    using Completion = std::function<void(std::optional<SystemVpnError>)>;

    explicit SystemVpnConfiguration(Options options);
    ~SystemVpnConfiguration();
    SystemVpnConfiguration(const SystemVpnConfiguration&) = delete;
    SystemVpnConfiguration& operator=(const SystemVpnConfiguration&) = delete;

    // The profile as edited in memory.
    SystemVpnProfile& profile() { return profile_; }
    const SystemVpnProfile& profile() const { return profile_; }
    SystemVpnConnection& connection() { return connection_; }
    const std::filesystem::path& profilePath() const { return options_.profilePath; }

    void loadFromPreferences(Completion completion);
    void saveToPreferences(Completion completion);
    void removeFromPreferences(Completion completion);

  private:
    friend class SystemVpnConnection;
    struct Shared;

    std::optional<SystemVpnError> start(bool onDemand);
    void stop();
    // Ends the tunnel (or the attempt) that is running; what follows is up to on-demand.
    void takeDown();
    void systemWillSleep();
    void systemDidWake();
    // Asleep with a profile that disconnects on sleep: the tunnel stays down until the wake.
    bool heldDownBySleep() const;
    void setStatus(SystemVpnStatus status);
    void daemonEvent(const std::string& name, bool up);
    // `refused`: the daemon did not answer or report events, and `error` says so. `watched`: the attempt's
    // watch took.
    void attemptEnded(std::uint64_t attempt, const std::optional<std::string>& error, bool refused,
                      bool watched);
    // The end of a take-down: disconnected (invalid without a profile), and on-demand from there.
    void tookDown();
    IpsecDaemon::EventHandler eventHandler();
    void wentDown();
    void scheduleOnDemand();
    bool onDemandActive() const;
    void complete(Completion completion, std::optional<SystemVpnError> error);

    Options options_;
    MainQueue& queue_;
    SystemVpnProfile profile_;
    std::optional<SystemVpnProfile> saved_;  // what is stored: the tunnel is built from this
    SystemVpnConnection connection_;
    std::uint64_t attempt_ = 0;
    // attempt_ as the control queue reads it.
    std::shared_ptr<std::atomic<std::uint64_t>> current_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The attempt whose exchange the control queue runs (0: none), as the abort queue sees it. An abort ends
    // only the exchange it was sent for, and no newer exchange begins while an abort is on its way to the
    // daemon.
    struct Exchange {
        std::mutex mutex;
        std::uint64_t attempt = 0;
        // The newest attempt whose exchange began (or was about to, when it found itself stopped). Marked
        // before the control queue looks at current_, which a take-down sets before it reads this: an
        // attempt not marked then never begins its exchange.
        std::atomic<std::uint64_t> begun = 0;
    };
    std::shared_ptr<Exchange> exchange_ = std::make_shared<Exchange>();
    bool stopRequested_ = false;
    bool watching_ = false;
    bool asleep_ = false;
    std::shared_ptr<Timer> onDemandTimer_;
    std::shared_ptr<Shared> shared_;
    NotificationCenter::Token willSleepToken_, didWakeToken_;
    SerialQueue control_{"systemvpn.control"};
    // Aborts an attempt that blocks the control queue while it waits for the daemon.
    SerialQueue aborter_{"systemvpn.abort"};
};

}  // namespace hv
