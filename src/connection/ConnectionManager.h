#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/ConnectionTracker.h"
#include "api/model/TokenRecord.h"
#include "connection/ConnectionState.h"
#include "connection/HelperToolCallback.h"
#include "connection/LocationServer.h"
#include "connection/StatusIconState.h"
#include "connection/VpnCoreControl.h"
#include "connection/VpnProtocolPing.h"
#include "foundation/UserDefaultKeys.h"
#include "vpncore/ConnectionError.h"

namespace hv {
class NotificationCenter;
class Settings;
}  // namespace hv

namespace hv::connection {

using ConnectCompletion = std::function<void(std::optional<vpncore::ConnectionError>)>;
using StopCompletion = std::function<void(std::optional<vpncore::ConnectionError>)>;

// The saved last connect request, replayed by repeatConnect() after a set-up screen.
struct LastConnectionInfo {
    bool isSingleMode = false;
    std::optional<std::vector<std::shared_ptr<LocationServer>>> servers;  // multi-server requests
    std::shared_ptr<LocationServer> server;                               // single-server requests
    std::shared_ptr<LocationProtocol> location;
    ConnectionInitiator initiator = ConnectionInitiator::none;
    ConnectCompletion onCompletion;
};

// What the manager uses of the privileged helper.
class ConnectionHelper {
  public:
    virtual ~ConnectionHelper() = default;
    // Completes once, on any thread (or at once): whether the helper is installed and current.
    virtual void status(std::function<void(bool)> completion) = 0;
    // The tunnel settings as JSON, unchanged; nothing is sent without a connection.
    virtual void startVpn(const std::string& settingsData) = 0;
    virtual void stopVpn() = 0;
    // Blocks all traffic but the tunnel's, loopback's and that of these VPN server addresses; or lifts the
    // block. Failures are the link's to log.
    virtual void setKillSwitch(bool active, const std::vector<std::string>& servers) = 0;
    // Completes once, on any thread: the state of the tunnel the helper runs, by the helper's name for it
    // ("disconnected", "connected", ...); none when the helper cannot be asked.
    virtual void tunnelStatus(std::function<void(std::optional<std::string>)> completion) {
        completion(std::nullopt);
    }
    // `handler` runs on the main queue whenever the helper ends the connection to it.
    virtual void onConnectionLost(std::function<void()> /*handler*/) {}
};

enum class BannerZone : int { afterConnect = 0, afterDisconnect = 1 };

// What the manager touches of the application shell (tray icon, popover, activities, banners).
class ConnectionShell {
  public:
    virtual ~ConnectionShell() = default;
    // Sets and redraws the tray icon.
    virtual void setStatusIconState(StatusIconState state) = 0;
    // Brings the popover up.
    virtual void openClient() = 0;
    virtual void setHasConnectionIssue(bool hasIssue) = 0;
    // Removes the "initializing VPN manager" start-up activity and, only when it was there, runs the
    // activities' change handler.
    virtual void vpnManagerDidFinishInitializing() = 0;
    virtual void showBanner(BannerZone zone, std::int64_t zoneId) = 0;
    // Closes the zone's banners still open: the state they were shown for has ended.
    virtual void closeBanner(BannerZone zone) = 0;
    virtual void launchApplication(const std::string& bundleIdentifier) = 0;
};

// The application's one owner of the VPN connection: gates a request on the set-up steps, takes the
// credentials, probes the candidate servers, connects through the VPN core and falls over to the next server,
// turns tunnel status into the state the user sees with its notifications, icon and analytics, and forwards
// the core's WireGuard start and stop to the helper. Main queue only.
class ConnectionManager : public vpncore::VpnConnectionDelegate, public HelperEventTarget {
  public:
    struct PingResults {
        bool udpWorked = false;
        bool tcpWorked = false;
    };
    // The credential pair of the WireGuard key registration.
    struct Auth {
        std::string token;
        std::string secret;
        bool operator==(const Auth&) const = default;
    };
    using ProbeFactory = std::function<std::shared_ptr<VpnProtocolPing>(api::APIProtocol protocol)>;

    struct Dependencies {
        // Required: the VPN core (RealVpnCore over vpncore::VpnCore in the application).
        std::unique_ptr<VpnCoreControl> core;
        // None: the helper counts as not installed and nothing is sent to it.
        std::shared_ptr<ConnectionHelper> helper;
        // None: the steps on the shell are skipped.
        ConnectionShell* shell = nullptr;
        // None: Settings::shared(), NotificationCenter::defaultCenter().
        Settings* settings = nullptr;
        NotificationCenter* center = nullptr;
        // None: the shared API client's token.
        std::function<std::optional<api::OAuthToken>()> oauthToken;
        // None: an Ikev2Ping or OpenVpnTcpPing.
        ProbeFactory makeProbe;
        // None: a connection-error event on the service-quality channel.
        std::function<void(const vpncore::ConnectionError&)> reportConnectionError;
        // A uniform random integer in [0, bound) for the shuffle; none: a randomly seeded engine.
        std::function<std::uint32_t(std::uint32_t bound)> randomBelow;
        // Longest wait for the helper's answer.
        Duration helperTimeout = std::chrono::seconds(5);
    };

    static constexpr const char* tokenKeychainService = "com.halvanelabs.halvanemac.token";
    static constexpr const char* dedicatedIpKeychainService = "com.halvanelabs.halvanemac.token.dip";
    static constexpr const char* dedicatedIpCredentialPrefix = "dedicated_ip_";
    static constexpr double probeTimeout = 3.1;
    static constexpr std::int64_t unansweredPing = 100000;
    static constexpr Duration finalDisconnectDelay = std::chrono::seconds(15);
    // "VPN.statusChanged" carries the new vpncore::VpnConnectionStatus under this user-info key.
    static constexpr const char* statusKey = "status";

    ConnectionManager(std::string keychainTokenService, Dependencies dependencies);
    ~ConnectionManager() override;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    VpnCoreControl& vpnConnection() { return *core_; }
    const std::string& keychainTokenService() const { return keychainTokenService_; }

    vpncore::VpnConnectionStatus vpnStatus() const { return vpnStatus_; }
    ConnectionState uiState() const { return uiState_; }
    analytics::ConnectionTracker& connectionTracker() { return connectionTracker_; }
    const std::string& disconnectProcessId() const { return disconnectProcessId_; }
    PingResults pingResults() const { return pingResults_; }
    const std::vector<std::shared_ptr<VpnProtocolPing>>& pings() const { return pings_; }
    bool killswitchActive() const { return killswitchActive_; }
    // Also puts the helper's block in place while the flag is on, and lifts it when the flag goes off.
    void setKillswitchActive(bool active);
    bool isSingleMode() const { return isSingleMode_; }
    const std::vector<std::shared_ptr<LocationServer>>& servers() const { return servers_; }
    const std::optional<Auth>& auth() const { return auth_; }
    ConnectionInitiator initiatedBy() const { return initiatedBy_; }
    bool userWantsToBeDisconnected() const { return userWantsToBeDisconnected_; }
    bool isCurrentlyConnected() const { return isCurrentlyConnected_; }
    const std::optional<LastConnectionInfo>& connectionInfo() const { return connectionInfo_; }

    // Set-up flags: raised by the gate, each cleared by its own set-up screen.
    bool showHelperInstallView() const { return showHelperInstallView_; }
    bool showVpnProfileInstallView() const { return showVpnProfileInstallView_; }
    bool showKeychainAccessView() const { return showKeychainAccessView_; }
    void setShowHelperInstallView(bool show);
    void setShowVpnProfileInstallView(bool show);
    void setShowKeychainAccessView(bool show);

    // Evaluates the set-up gate, raising the flags that apply; true when any flag is raised. May wait for
    // the helper up to the helper time-out.
    bool isSetupNeeded();
    // When set-up is needed, brings the popover up and asks the screen router to show the set-up screen.
    bool showSetupIfNeeded();
    // Whether the helper answers, installed and current, within the helper time-out.
    bool isHelperInstalled();

    // Replays the saved request with its completion (the set-up screens call it).
    void repeatConnect();
    // Connects to one server.
    void connect(std::shared_ptr<LocationServer> server, ConnectionInitiator initiatedBy,
                 ConnectCompletion onCompletion);
    // Connects to the best of several candidates: shuffles, probes all, starts with the first IKEv2 answer
    // and falls over in order of the measured round trip.
    void connect(std::vector<std::shared_ptr<LocationServer>> servers,
                 std::shared_ptr<LocationProtocol> location, ConnectionInitiator initiatedBy,
                 ConnectCompletion onCompletion);
    // Takes the next candidate and asks the core to connect to it.
    void connectToNextServer();
    // Drops the pending request's completion, then stops the tunnel.
    void disconnect(StopCompletion completion);
    // Stops the tunnel at the user's wish; the pending request's completion stays.
    void stopVpn(StopCompletion completion);

    // The VPN core's delegate.
    void didChangeStatus(vpncore::VpnConnectionStatus status) override;
    void didFinishInitializing() override;
    void startVpn(const std::string& settingsData) override;
    void stopVpn() override;

    // The helper's tunnel reports, passed to the core; a killed tunnel is disconnected.
    void vpnStarting() override;
    void vpnStarted(const std::optional<std::string>& failReason) override;
    void vpnStopping() override;
    void vpnStopped() override;
    void vpnTunnelDead() override;
    void vpnTunnelRevived() override;
    void vpnTunnelKilled() override;

  private:
    struct Request;

    static bool preference(UserDefaultKeys key);
    Settings& settings() const;
    NotificationCenter& center() const;
    api::APIProtocol selectedProtocol() const;
    vpncore::VpnManagerIkev2LeakProtectionConfiguration leakProtection() const;
    void setIcon(StatusIconState state);
    void setUiState(ConnectionState state);
    void postUpdateNecessary(const void* object);
    void postStatusDidChange(const char* what);
    void reportFailure(vpncore::ErrorKind kind, const LocationServer& server,
                       const ConnectCompletion& completion);
    void setAccountAuth();
    static Auth dedicatedIpAuth(const api::DedicatedIP& dedicatedIP);
    // The keychain account and password reference for a connect to `server`; none when the item is missing.
    std::optional<std::pair<std::string, std::string>> credentialsFor(const api::Server& server) const;
    void shuffle(std::vector<std::shared_ptr<LocationServer>>& servers);
    void startProbes(const std::shared_ptr<Request>& request);
    void probeFinished(const std::shared_ptr<Request>& request);
    // A location's request waits for its probes: no candidate of it has been started yet.
    bool probing() const;
    void preflightCheck();
    void handleConnecting();
    void handleConnected();
    void handleDisconnected();
    void finalDisconnectedHandling(const std::string& processId);
    // The addresses the kill switch lets through: the saved request's servers and the connected one.
    std::vector<std::string> killSwitchServers() const;
    // A new request while the block is on: its servers must be reachable.
    void refreshKillSwitch();
    // A failure another server cannot mend ends a multi-server request at once.
    void endRequest(const vpncore::ConnectionError& error);
    // The candidates ran out: the kill switch goes up, once per request.
    void endOfServerList();
    // Whether a status report is the end of a candidate that the request falls over from: it is not shown,
    // so the attempt reads as connecting throughout.
    bool heldForFallOver(vpncore::VpnConnectionStatus status) const;
    // A tunnel found up before any request is the one the application started with: an attempt is running.
    void adoptStartUpTunnel();
    void helperConnectionLost();
    void askForLostTunnel(std::shared_ptr<const vpncore::VPNServer> server, int attempts);
    // The tunnel's start went to a helper that ended without a word of it: to the next helper once one
    // answers, with no tunnel of its own.
    void resendLostStart(int attempts);
    // How often a helper that ended is asked for its tunnel, a second apart, before it counts as gone.
    static constexpr int helperAnswerAttempts = 10;

    std::unique_ptr<VpnCoreControl> core_;
    std::shared_ptr<ConnectionHelper> helper_;
    ConnectionShell* shell_;
    Settings* settings_;
    NotificationCenter* center_;
    std::function<std::optional<api::OAuthToken>()> oauthToken_;
    ProbeFactory makeProbe_;
    std::function<void(const vpncore::ConnectionError&)> reportConnectionError_;
    std::function<std::uint32_t(std::uint32_t)> randomBelow_;
    Duration helperTimeout_;
    std::string keychainTokenService_;

    vpncore::VpnConnectionStatus vpnStatus_ = vpncore::VpnConnectionStatus::disconnected;
    ConnectionState uiState_ = ConnectionState::disconnected;
    analytics::ConnectionTracker connectionTracker_;
    std::string disconnectProcessId_;
    PingResults pingResults_;
    std::vector<std::shared_ptr<VpnProtocolPing>> pings_;
    bool killswitchActive_ = false;
    // Whether the helper was last asked to block.
    bool killSwitchBlocking_ = false;
    // Counts the requests, the candidates tried and the stops; what resumes for a retired one is dropped.
    std::uint64_t attempt_ = 0;
    // The current candidate's tunnel has been connecting or up: only then does its end move the list on
    // (its failed start also completes the connect with an error, which moves it on already).
    bool attemptReachedTunnel_ = false;
    // The current multi-server request has run out of candidates.
    bool listEnded_ = false;
    // Until the first request or stop, a tunnel the core reports up is one that outlived an earlier run.
    bool awaitingStartUpTunnel_ = true;
    // The tunnel's start sent to the helper, until it reports taking it up (or it is stopped).
    std::optional<std::string> pendingStart_;
    bool resendingStart_ = false;
    bool isSingleMode_ = false;
    std::vector<std::shared_ptr<LocationServer>> servers_;
    std::optional<Auth> auth_;
    ConnectCompletion onCompletion_;
    ConnectionInitiator initiatedBy_ = ConnectionInitiator::none;
    bool userWantsToBeDisconnected_ = true;
    // From the user's stop until the next request: no tunnel start goes to the helper. (A failed automatic
    // reconnection also sets userWantsToBeDisconnected_, and a request the core still runs must start then.)
    bool stoppedByUser_ = false;
    bool isCurrentlyConnected_ = false;
    bool showHelperInstallView_ = false;
    bool showVpnProfileInstallView_ = false;
    bool showKeychainAccessView_ = false;
    std::optional<LastConnectionInfo> connectionInfo_;
    // The probing multi-server request; answers of an older one are dropped.
    std::shared_ptr<Request> request_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hv::connection
