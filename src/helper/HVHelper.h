#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "helper/ClientCheck.h"
#include "helper/HelperVPNProtocol.h"
#include "helper/KillSwitch.h"
#include "helper/MTUTester.h"
#include "helper/RateLimitedLog.h"
#include "helper/SystemTools.h"
#include "helper/VPNObserver.h"
#include "ipc/HVHelperProtocol.h"
#include "ipc/HelperConnection.h"
#include "ipc/Ikev2Relay.h"
#include "platform/Clock.h"

namespace hv::ipc {
class Connection;
class HelperToolProtocol;
}  // namespace hv::ipc

namespace hv::helper {

// The helper service: accepts checked clients on its socket, serves HVHelperProtocol, and sends every report
// and log line to the most recently accepted connection only. The process runs until no client remains (or a
// tunnel stop leaves nothing to do), checked between slices of `shouldQuitCheckInterval`; while a client is
// connected it ends only after a quiet spell without a message from it, so what the client asks right after a
// tunnel stop (the kill switch after the last failed server) still finds it. While the kill switch blocks
// traffic the process stays for its client, and it lifts the block when it ends.
class HVHelper : public ipc::HVHelperProtocol,
                 public VPNObserver,
                 public std::enable_shared_from_this<HVHelper> {
  public:
    static constexpr const char* bundleIdentifier = "com.halvanelabs.halvanemac.HVHelper";
    static constexpr const char* shortVersion = "1.5.3";
    static constexpr const char* version = "29";
    // The range every MTU test searches.
    static constexpr std::uint64_t mtuTestMaximum = 1420;
    static constexpr std::uint64_t mtuTestMinimum = 1000;

    struct Configuration {
        std::filesystem::path socketPath = ipc::defaultHelperSocketPath;
        // A listening socket handed over by systemd; used instead of binding socketPath when 0 or more.
        int listeningFd = -1;
        ClientPolicy clientPolicy;
        std::chrono::milliseconds shouldQuitCheckInterval{5000};
        // The tools the MTU operations run; tests point them at fakes.
        SystemTools tools;
        std::filesystem::path ping = MTUTester::defaultPing;
        // Where refused connections are noted; standard error when empty.
        RateLimitedLog::Sink localLog;
        KillSwitch::Options killSwitch;
    };

    // `vpnProtocol` may be null (no tunnel driver): tunnel calls then do nothing. Always held by a
    // shared_ptr (connections name the service weakly).
    HVHelper(Configuration configuration, std::unique_ptr<HelperVPNProtocol> vpnProtocol);
    ~HVHelper() override;
    HVHelper(const HVHelper&) = delete;
    HVHelper& operator=(const HVHelper&) = delete;

    // Starts listening and accepting. The error text says why the socket could not be set up.
    std::optional<std::string> resume();
    // The main loop: slices until shouldQuit (or terminate()), then stops the tunnel and says goodbye.
    // Returns the process exit status.
    int run();
    // Ends run() at the end of the current slice; safe to call from a signal handler.
    void terminate() { terminateRequested_.store(true); }

    bool shouldQuit() const { return shouldQuit_.load(); }
    std::size_t connectionCount() const;
    // The reply target: the last accepted connection's proxy, or none.
    std::shared_ptr<ipc::HelperToolProtocol> remoteProxy() const;

    // HVHelperProtocol
    void getVersionWithCompletion(std::function<void(std::string version)> reply) override;
    void getVpnStatusWithCompletion(std::function<void(std::string status)> reply) override;
    void getVpnDescriptionWithCompletion(std::function<void(std::string description)> reply) override;
    void killAllVpnConnections() override;
    void startVpnWith(const std::string& settingsData) override;
    void stopVpn() override;
    void startMTUTestWithServerIp(const std::string& serverIp) override;
    void startMTUTestWithServerIp(const std::string& serverIp, std::uint64_t maxMTU,
                                  std::uint64_t minMTU) override;
    void stopMTUTest() override;
    void setMTUWithWireguard(bool wireguard, std::uint64_t mtuSize) override;
    void getMTU() override;
    void setKillSwitch(bool active, const std::string& serversData,
                       std::function<void(std::optional<std::string> error)> reply) override;
    ipc::Ikev2RelayProtocol* ikev2Relay() override { return ikev2Relay_.get(); }
    // Serves the IKEv2 selectors; set before resume().
    void setIkev2Relay(std::shared_ptr<ipc::Ikev2RelayProtocol> relay) { ikev2Relay_ = std::move(relay); }

    // VPNObserver
    void logVerbose(const std::string& text) override;
    void logInfo(const std::string& text) override;
    void logDebug(const std::string& text) override;
    void logError(const std::string& text) override;
    void vpnStarting() override;
    void vpnStarted(const std::optional<std::string>& failReason) override;
    void vpnStopping() override;
    void vpnStopped() override;
    void vpnTunnelDead() override;
    void vpnTunnelRevived() override;
    void vpnTunnelKilled() override;

  private:
    struct Client {
        std::shared_ptr<ipc::Connection> connection;
        std::shared_ptr<ipc::HelperToolProtocol> proxy;
    };

    void acceptLoop();
    // Ends the accepting thread and closes the listening socket; connections already accepted stay.
    void stopAccepting();
    std::string tunnelInterface() const;
    void accept(int fd);
    void receive(const std::shared_ptr<ipc::Connection>& connection, const std::string& payload);
    void invalidated(const ipc::Connection* connection);
    // Flushes and closes every connection, waiting a little for each to report its end.
    void closeConnections();
    // Sends an event after its verbose trace line.
    void report(const char* trace, void (ipc::HelperToolProtocol::*event)());
    // After a tunnel stop: quit, or once the kill switch is lifted when it blocks.
    void quitWhenIdle();
    void stayAlive();

    const Configuration configuration_;

    mutable std::mutex connectionsMutex_;  // never held while sending or logging
    std::vector<Client> connections_;
    std::atomic<bool> shouldQuit_{false};
    std::atomic<bool> terminateRequested_{false};
    std::atomic<std::uint64_t> messagesReceived_{0};
    // Held shared while a request is served, exclusively while the main loop decides to end.
    std::shared_mutex servingMutex_;
    // The main loop has decided to end: requests are refused from here on.
    bool ending_ = false;

    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::thread acceptThread_;
    RateLimitedLog refusals_;

    std::mutex mtuMutex_;
    // The most recent MTU test; a new test replaces it while an older one may still be running.
    std::shared_ptr<MTUTester> mtuTester_;

    std::shared_ptr<ipc::Ikev2RelayProtocol> ikev2Relay_;

    KillSwitch killSwitch_;
    std::mutex quitMutex_;
    // A tunnel stop came while the kill switch blocked: the process quits once it is lifted.
    bool quitAfterKillSwitch_ = false;

    // Declared last so it goes first: the driver's threads still report while it shuts down.
    const std::unique_ptr<HelperVPNProtocol> vpnProtocol_;
};

}  // namespace hv::helper
