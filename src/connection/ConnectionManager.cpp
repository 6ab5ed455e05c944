/*
 * Starts VPN connections through the core, to one given server or to one out of a list, and reacts
 * when the helper process ends. A list request probes its candidates together; the first IKEv2
 * answer, or the last report without one, posts connectToNextServer(), which tries them by ping
 * and moves on when a start fails for a reason another server may not share. attempt_ and request_
 * identify the current request, so callbacks of a replaced one are recognised and dropped, and
 * alive_ covers callbacks that outlast the manager. Both connect() forms save their arguments
 * first, so repeatConnect() can run them again.
 */
#include "connection/ConnectionManager.h"

#include <algorithm>
#include <any>
#include <condition_variable>
#include <mutex>
#include <random>
#include <utility>

#include "analytics/ConnectionEvents.h"
#include "analytics/Experimentation.h"
#include "analytics/ServiceQualityEvent.h"
#include "api/core/API.h"
#include "connection/ApiVPNServer.h"
#include "connection/Ikev2Ping.h"
#include "connection/OpenVpnTcpPing.h"
#include "foundation/AppNotificationName.h"
#include "foundation/DedicatedIPs.h"
#include "foundation/Keychain.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaultKeys.h"
#include "foundation/Uuid.h"
#include "log/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace hv::connection {

using vpncore::ConnectionError;
using vpncore::ErrorKind;
using vpncore::VpnConnectionStatus;

// One multi-server request while it probes: the start flag its probes share, and how many probes have not
// reported yet.
struct ConnectionManager::Request {
    // Several probe reports may each post a start; the first to run sets this and the others then
    // return.
    bool started = false;
    // Goes down on each probe's report, answered or not, so zero means that nothing more is to
    // come.
    int outstanding = 0;
};

namespace {

std::string serverLogText(const api::Server& server) {
    // A dedicated IP server appears in the log only as "DIP", without its name and address.
    if (server.dedicatedIP) return "DIP";
    return server.name() + " - ip: " + server.ip + " fqdn: " + server.dnsName;
}

std::optional<vpncore::ApiAuth> apiAuth(const std::optional<ConnectionManager::Auth>& auth) {
    if (!auth) return std::nullopt;
    return vpncore::ApiAuth{auth->token, auth->secret};
}

}  // namespace

ConnectionManager::ConnectionManager(std::string keychainTokenService, Dependencies dependencies)
    : core_(std::move(dependencies.core)),
      helper_(std::move(dependencies.helper)),
      shell_(dependencies.shell),
      settings_(dependencies.settings),
      center_(dependencies.center),
      oauthToken_(std::move(dependencies.oauthToken)),
      makeProbe_(std::move(dependencies.makeProbe)),
      reportConnectionError_(std::move(dependencies.reportConnectionError)),
      randomBelow_(std::move(dependencies.randomBelow)),
      helperTimeout_(dependencies.helperTimeout),
      keychainTokenService_(std::move(keychainTokenService)),
      disconnectProcessId_(randomUuidString()) {
    // The four callables get a default when left empty, because later code calls them unchecked.
    // The core has no default and is used right away, so it must not be null; the helper and the
    // shell may be.
    if (!oauthToken_) oauthToken_ = [] { return api::API::shared().oauthToken(); };
    if (!makeProbe_) {
        makeProbe_ = [](api::APIProtocol protocol) -> std::shared_ptr<VpnProtocolPing> {
            if (protocol == api::APIProtocol::openvpn_tcp) return std::make_shared<OpenVpnTcpPing>();
            return std::make_shared<Ikev2Ping>();
        };
    }
    if (!reportConnectionError_) {
        reportConnectionError_ = [](const ConnectionError& error) {
            analytics::ConnectionErrorEvent(error).track();
        };
    }
    if (!randomBelow_) {
        auto engine = std::make_shared<std::mt19937>(std::random_device{}());
        // The bound must be at least 1, since 0 - 1 would wrap to the largest value; shuffle()
        // passes 2 or more. The engine is shared so that copies of the function draw from one
        // sequence.
        randomBelow_ = [engine](std::uint32_t bound) {
            return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(*engine);
        };
    }
    // Asked before the delegate is set: a tunnel that is already up is taken over through this
    // query, not through a status change.
    if (core_->vpnStatus() == VpnConnectionStatus::connected) adoptStartUpTunnel();
    core_->setDelegate(this);
    // The helper may still run a WireGuard tunnel of an earlier run: the core follows it when it does.
    if (helper_) {
        helper_->tunnelStatus([this, alive = std::weak_ptr<bool>(alive_),
                               queue = MainQueue::shared().handle()](std::optional<std::string> status) {
            // No answer leaves the state as it is.
            if (!status) return;
            queue.post([this, alive, status = std::move(*status)] {
                // Tested on the main queue when the post runs, not when the answer arrives. A
                // connect() made in between clears awaitingStartUpTunnel_, so a late answer about
                // an old tunnel cannot interfere with the new request.
                if (alive.expired() || !awaitingStartUpTunnel_) return;
                core_->followHelperTunnel(status);
            });
        });
        helper_->onConnectionLost([this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired()) helperConnectionLost();
        });
    }
}

// A helper that ended took the watch of its WireGuard tunnel along, and the one that starts next (on the
// next call) puts the machine back. Ask it: a tunnel it no longer runs is gone, as if killed, and the
// interface must not go on saying connected.
void ConnectionManager::helperConnectionLost() {
    // A start that is still waiting for the helper is sent again rather than asked about as a
    // running tunnel. The exchange keeps it to one round of resending, even when the loss is
    // reported more than once.
    if (pendingStart_) {
        if (!std::exchange(resendingStart_, true)) resendLostStart(helperAnswerAttempts);
        return;
    }
    const auto server = core_->connectedServer();
    // Only WireGuard tunnels run in the helper; others do not end with it.
    if (!server || server->vpnType() != vpncore::VPNProtocol::wireguard) return;
    if (vpnStatus_ != VpnConnectionStatus::connected && vpnStatus_ != VpnConnectionStatus::reasserting &&
        vpnStatus_ != VpnConnectionStatus::dead)
        return;
    HV_LOG_INFO("The helper ended while it ran the tunnel: asking it for the tunnel");
    askForLostTunnel(server, helperAnswerAttempts);
}

// Asks up to "attempts" times, one second apart. With 3, empty answers lead to calls with 3, 2 and
// 1, and an empty answer to the last one counts as a lost tunnel, just like "disconnected". The
// server is carried along so that the question is dropped once the core is connected to another
// one.
void ConnectionManager::askForLostTunnel(std::shared_ptr<const vpncore::VPNServer> server, int attempts) {
    helper_->tunnelStatus([this, alive = std::weak_ptr<bool>(alive_), queue = MainQueue::shared().handle(),
                           server = std::move(server), attempts](std::optional<std::string> status) {
        queue.post([this, alive, server, attempts, status = std::move(status)] {
            if (alive.expired() || core_->connectedServer() != server) return;
            if (!status && attempts > 1) {
                // No helper answers yet: its socket starts it again on a later call.
                MainQueue::shared().postAfter(std::chrono::seconds(1), [this, alive, server, attempts] {
                    if (!alive.expired()) askForLostTunnel(server, attempts - 1);
                });
                return;
            }
            // Any other status means that the helper still runs a tunnel, so nothing is torn down.
            if (status && *status != "disconnected") return;
            HV_LOG_ERROR("The helper no longer runs the tunnel");
            vpnTunnelKilled();
        });
    });
}

// Waits for a helper to answer, with the same countdown as askForLostTunnel(), and then decides:
// no answer fails the start, a running tunnel means the start was taken up, and "disconnected"
// sends it again.
void ConnectionManager::resendLostStart(int attempts) {
    helper_->tunnelStatus([this, alive = std::weak_ptr<bool>(alive_), queue = MainQueue::shared().handle(),
                           attempts](std::optional<std::string> status) {
        queue.post([this, alive, attempts, status = std::move(status)] {
            if (alive.expired()) return;
            // The start was settled while the question was out. Clearing the flag lets a later
            // loss begin a new round.
            if (!pendingStart_) {
                resendingStart_ = false;
                return;
            }
            if (!status && attempts > 1) {
                // No helper answers yet: its socket starts it again on a later call.
                MainQueue::shared().postAfter(std::chrono::seconds(1), [this, alive, attempts] {
                    if (!alive.expired()) resendLostStart(attempts - 1);
                });
                return;
            }
            // Cleared before the outcome is handled, so that another loss of the helper during the
            // new start can begin its own round.
            resendingStart_ = false;
            if (!status) {
                HV_LOG_ERROR("No helper answers: the tunnel's start is lost");
                // Dropped before the core hears of the failure, so nothing that follows finds a
                // start still waiting.
                pendingStart_.reset();
                core_->vpnStarted(std::string("the helper ended before it started the tunnel"));
                return;
            }
            // A helper that runs a tunnel took the start up; its reports follow.
            if (*status != "disconnected") return;
            HV_LOG_INFO("The helper ended before it took up the tunnel's start: sending it to the next one");
            startVpn(*pendingStart_);
        });
    });
}

void ConnectionManager::adoptStartUpTunnel() {
    awaitingStartUpTunnel_ = false;
    attemptReachedTunnel_ = true;
    HV_LOG_INFO("A tunnel is up from before this start: it counts as a running attempt");
    // Only a finished attempt is resumed; one in any other state is left alone.
    if (connectionTracker_.state() == analytics::ConnectionTracker::AttemptState::finished)
        connectionTracker_.resumeRunningAttempt();
    // Nobody asked for it to end: its end is a drop.
    userWantsToBeDisconnected_ = false;
}

ConnectionManager::~ConnectionManager() {
    *alive_ = false;
    // Queued callbacks test alive_ for expiry, which comes only when the members are destroyed
    // after this body. The probes and the core are therefore detached here, while the members
    // still exist.
    for (const auto& ping : pings_) ping->stop();
    core_->setDelegate(nullptr);
}

Settings& ConnectionManager::settings() const {
    return settings_ ? *settings_ : Settings::shared();
}

NotificationCenter& ConnectionManager::center() const {
    return center_ ? *center_ : NotificationCenter::defaultCenter();
}

// Field observers.

void ConnectionManager::setShowHelperInstallView(bool show) {
    // Showing the view also sets the error icon; hiding it leaves the icon as it is, since another
    // cause may still hold it. The two setters below work the same way.
    showHelperInstallView_ = show;
    if (show) setIcon(StatusIconState::error);
}

void ConnectionManager::setShowVpnProfileInstallView(bool show) {
    showVpnProfileInstallView_ = show;
    if (show) setIcon(StatusIconState::error);
}

void ConnectionManager::setShowKeychainAccessView(bool show) {
    showKeychainAccessView_ = show;
    if (show) setIcon(StatusIconState::error);
}

void ConnectionManager::setUiState(ConnectionState state) {
    uiState_ = state;
    HV_LOG_VERBOSE("Status change: UIState: " + std::string(description(state)));
}

void ConnectionManager::setIcon(StatusIconState state) {
    if (shell_) shell_->setStatusIconState(state);
}

void ConnectionManager::postUpdateNecessary(const void* object) {
    center().post(UI::updateNecesaey, object);
}

void ConnectionManager::postStatusDidChange(const char* what) {
    HV_LOG_DEBUG(std::string("did send notification: vpnStatusDidChange (") + what + ")");
    center().post(std::string(rawValue(AppNotificationName::vpnStatusDidChange)), this);
}

// Settings read by every connect.

bool ConnectionManager::preference(UserDefaultKeys key) {
    // A preference that was never stored counts as off.
    return UserDefaults::standard().boolean(std::string(rawValue(key))).value_or(false);
}

api::APIProtocol ConnectionManager::selectedProtocol() const {
    // Text that names no known protocol falls back to the default one.
    return api::apiProtocolFromRawValue(settings().selectedProtocol()).value_or(api::defaultProtocol);
}

vpncore::VpnManagerIkev2LeakProtectionConfiguration ConnectionManager::leakProtection() const {
    const auto experiments = analytics::experimentation(settings().experiments());
    // The stored preferences count only while this experiment is on; otherwise both protections
    // are off, whatever the user chose.
    if (experiments && experiments->customLeakProtection().isOn) {
        return {preference(UserDefaultKeys::leakProtection),
                preference(UserDefaultKeys::allowLocalNetworkAccess)};
    }
    return {false, false};
}

// The set-up gate.

bool ConnectionManager::isHelperInstalled() {
    // Turns the helper's asynchronous answer into a return value by blocking the caller for up to
    // helperTimeout_. The answer must therefore not depend on the blocked thread, or the wait runs
    // into the timeout.
    if (!helper_) return false;
    struct Box {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<bool> answer;
    };
    // Shared with the callback, so an answer that arrives after the timeout still writes to live
    // memory.
    auto box = std::make_shared<Box>();
    helper_->status([box](bool installed) {
        std::lock_guard lock(box->mutex);
        box->answer = installed;
        box->answered.notify_all();
    });
    // Locked only after the call, so an answer given before status() returns can take the mutex.
    std::unique_lock lock(box->mutex);
    // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
    // Silence counts as not installed.
    if (!box->answered.wait_for(lock, helperTimeout_, [&] { return box->answer.has_value(); })) {
        HV_LOG_ERROR("HelperTool timed out");
        return false;
    }
    return *box->answer;
}

// More than a query: it updates the view flags, and with them the icon, and for WireGuard it can
// block while the helper is asked.
bool ConnectionManager::isSetupNeeded() {
    if (selectedProtocol() == api::APIProtocol::wireguard) {
        if (!isHelperInstalled()) setShowHelperInstallView(true);
    } else {
        // The helper is WireGuard's alone: a flag left by a WireGuard request must not hold this one.
        setShowHelperInstallView(false);
        // The keychain-access step exists only for items of an older system's access rules; never here.
        setShowKeychainAccessView(false);
        if (!core_->isProfileInstalled()) setShowVpnProfileInstallView(true);
    }
    return showVpnProfileInstallView_ || showKeychainAccessView_ || showHelperInstallView_;
}

// When this returns true, the calling connect() stops without invoking its completion; the request
// stays saved for repeatConnect().
bool ConnectionManager::showSetupIfNeeded() {
    if (!isSetupNeeded()) return false;
    if (shell_) shell_->openClient();
    postUpdateNecessary(nullptr);
    return true;
}

void ConnectionManager::repeatConnect() {
    HV_LOG_VERBOSE("repeatConnect()");
    setKillswitchActive(false);
    // Taken out before connecting, because connect() writes connectionInfo_ anew and would
    // otherwise overwrite the arguments it was called with. The saved list is in the caller's
    // order and is shuffled afresh.
    auto info = std::move(connectionInfo_);
    connectionInfo_.reset();
    if (!info) return;
    if (info->isSingleMode && info->server) {
        connect(info->server, info->initiator, info->onCompletion);
    } else if (info->servers) {
        connect(*info->servers, info->location, info->initiator, info->onCompletion);
    }
}

// Credentials.

ConnectionManager::Auth ConnectionManager::dedicatedIpAuth(const api::DedicatedIP& dedicatedIP) {
    // The dedicated IP supplies both halves: its prefixed token as the token and its address as
    // the secret.
    return {dedicatedIpCredentialPrefix + dedicatedIP.token, dedicatedIP.ip};
}

void ConnectionManager::setAccountAuth() {
    if (const auto token = oauthToken_()) auth_ = Auth{token->token, token->secret};
}

// Returns the account name and a persistent reference to the keychain item, not the secret itself.
// None means that no usable item exists, which callers report as keychainAccessFailed.
std::optional<std::pair<std::string, std::string>> ConnectionManager::credentialsFor(
    const api::Server& server) const {
    if (server.dedicatedIP) {
        // The item of this dedicated IP, not whichever item of the service comes first.
        const auto account = DedicatedIPs::tokenAccount(server.dedicatedIP->token);
        const auto reference = Keychain::persistentReference(dedicatedIpKeychainService, account);
        if (!reference) return std::nullopt;
        return std::make_pair(account, *reference);
    }
    const auto item = Keychain::persistentReference(keychainTokenService_);
    // An item without an account name cannot log in and is treated as missing.
    if (!item || item->account.empty()) return std::nullopt;
    return std::make_pair(item->account, item->reference);
}

void ConnectionManager::reportFailure(ErrorKind kind, const LocationServer& server,
                                      const ConnectCompletion& completion) {
    const ConnectionError error(kind, vpnProtocol(server.server->type), server.server->id, "");
    reportConnectionError_(error);
    if (completion) {
        // Called through a copy: the reference may be onCompletion_ itself, and a completion that
        // starts a new request would replace that function while it runs.
        const auto call = completion;
        call(error);
    }
}

// Single-server connect.

void ConnectionManager::connect(std::shared_ptr<LocationServer> server, ConnectionInitiator initiatedBy,
                                ConnectCompletion onCompletion) {
    HV_LOG_VERBOSE("connect(location:initiatedBy:onCompletion:)");
    const api::Server& record = *server->server;
    HV_LOG_DEBUG("connecting to server: " + serverLogText(record));
    // Saved before the set-up check, so that a request held back there can be repeated. The one
    // server fills both the server and the location field.
    connectionInfo_ = LastConnectionInfo{true, std::nullopt, server, server, initiatedBy, onCompletion};
    awaitingStartUpTunnel_ = false;
    // A request held back here leaves attempt_, the probes and the completion of an earlier
    // request untouched.
    if (showSetupIfNeeded()) return;

    isSingleMode_ = true;
    listEnded_ = false;
    attemptReachedTunnel_ = false;
    stoppedByUser_ = false;
    // From here on, callbacks of earlier core connects carry an outdated number and are ignored.
    ++attempt_;
    // The request this one replaces hears nothing more: this one's completion takes its place once the core
    // has started the tunnel.
    onCompletion_ = nullptr;
    initiatedBy_ = initiatedBy;
    userWantsToBeDisconnected_ = false;
    // Probes of an earlier multi-server request must not start anything now.
    request_.reset();
    // request_ is already empty, so a completion that stop() might trigger fails its request check
    // and returns.
    for (const auto& ping : pings_) ping->stop();
    pings_.clear();

    refreshKillSwitch();

    // A server without a DNS name is refused before any credentials are looked up.
    if (record.dnsName.empty()) {
        reportFailure(ErrorKind::configurationError, *server, onCompletion);
        return;
    }
    if (record.dedicatedIP) {
        auth_ = dedicatedIpAuth(*record.dedicatedIP);
    } else {
        setAccountAuth();
    }
    if (record.type == api::APIProtocol::wireguard && !isHelperInstalled()) {
        reportFailure(ErrorKind::helperNotInstalled, *server, onCompletion);
        return;
    }
    const auto credentials = credentialsFor(record);
    if (!credentials) {
        reportFailure(ErrorKind::keychainAccessFailed, *server, onCompletion);
        return;
    }
    // Copied for the callback, which compares it with the member to learn whether its request is
    // still the current one.
    const std::uint64_t attempt = attempt_;
    core_->connect(std::make_shared<ApiVPNServer>(server->server), vpnProtocol(selectedProtocol()),
                   credentials->first, credentials->second, apiAuth(auth_), leakProtection(),
                   [this, alive = std::weak_ptr<bool>(alive_), server, onCompletion, attempt](
                       bool, std::optional<ConnectionError> error) {
                       if (alive.expired()) return;
                       // A request the user stopped, or a newer request replaced, ends quietly: its end
                       // is no failure to show or to report.
                       if (attempt != attempt_) {
                           if (error) HV_LOG_DEBUG("Connect request ended: " + error->description());
                           return;
                       }
                       if (error) {
                           HV_LOG_ERROR(error->localizedMessage());
                           if (onCompletion) onCompletion(error);
                           // No tunnel came of it: a busy status an earlier attempt left (a candidate's
                           // "connecting" held for a fall-over) would keep the switch spinning.
                           const auto coreStatus = core_->vpnStatus();
                           // The completion just called may have destroyed the manager or started
                           // another request, so both are tested again before the status changes.
                           if (!alive.expired() && attempt == attempt_ &&
                               vpnStatus_ == VpnConnectionStatus::connecting &&
                               (coreStatus == VpnConnectionStatus::disconnected ||
                                coreStatus == VpnConnectionStatus::invalid))
                               didChangeStatus(VpnConnectionStatus::disconnected);
                           return;
                       }
                       onCompletion_ = onCompletion;
                       HV_LOG_DEBUG("VPN is connecting to server: " + serverLogText(*server->server));
                   });
}

// Multi-server connect.

void ConnectionManager::shuffle(std::vector<std::shared_ptr<LocationServer>>& servers) {
    // Shuffles from the front: each place swaps with a random one at or after it. For A, B, C the
    // bounds are 3 and then 2; draws of 2 and 0 swap A with C and leave B, giving C, B, A.
    // randomBelow_ must return less than its bound, or the index leaves the list.
    if (servers.size() < 2) return;
    for (std::size_t i = 0; i + 1 < servers.size(); ++i) {
        const std::size_t j = i + randomBelow_(static_cast<std::uint32_t>(servers.size() - i));
        if (j != i) std::swap(servers[i], servers[j]);
    }
}

void ConnectionManager::connect(std::vector<std::shared_ptr<LocationServer>> servers,
                                std::shared_ptr<LocationProtocol> location, ConnectionInitiator initiatedBy,
                                ConnectCompletion onCompletion) {
    HV_LOG_VERBOSE("connect(locations:location:initiatedBy:onCompletion:)");
    connectionInfo_ =
        LastConnectionInfo{false, servers, nullptr, std::move(location), initiatedBy, onCompletion};
    awaitingStartUpTunnel_ = false;
    if (showSetupIfNeeded()) return;

    // The first server decides the credentials for the request; connectToNextServer() sets them
    // again for each candidate that has a dedicated IP.
    if (!servers.empty() && servers.front()->server->dedicatedIP) {
        auth_ = dedicatedIpAuth(*servers.front()->server->dedicatedIP);
    } else {
        setAccountAuth();
    }
    isSingleMode_ = false;
    listEnded_ = false;
    // No candidate of this request has a tunnel yet: the end of an earlier one's moves no list on.
    attemptReachedTunnel_ = false;
    stoppedByUser_ = false;
    ++attempt_;
    onCompletion_ = onCompletion;
    initiatedBy_ = initiatedBy;
    userWantsToBeDisconnected_ = false;
    // Done before probing, so that the later stable sort leaves candidates with equal pings in
    // random order. The copy in connectionInfo_ keeps the given order.
    shuffle(servers);
    servers_ = std::move(servers);

    for (const auto& ping : pings_) ping->stop();
    pings_.clear();
    pingResults_ = {};
    // The object's address is the request's identity: probe callbacks hold it and compare it with
    // request_.
    auto request = std::make_shared<Request>();
    request_ = request;
    refreshKillSwitch();

    if (servers_.empty()) {
        // Nothing to probe or try: the request ends now instead of waiting for an answer that cannot come.
        HV_LOG_ERROR("VPN connection: no candidate server");
        const ConnectionError error(ErrorKind::noServerToConnect, vpnProtocol(selectedProtocol()),
                                    std::nullopt, "");
        reportConnectionError_(error);
        if (onCompletion) onCompletion(error);
        return;
    }
    startProbes(request);
}

// Prepares an IKEv2 probe for each candidate and an OpenVPN TCP probe where the server has a port
// for it, then sends them all. Only an IKEv2 answer starts the connection early; a TCP answer just
// feeds the preflight event and the count of finished probes.
void ConnectionManager::startProbes(const std::shared_ptr<Request>& request) {
    struct Send {
        std::shared_ptr<VpnProtocolPing> ping;
        std::string ip;
        std::uint16_t port;
    };
    std::vector<Send> sends;
    const auto alive = std::weak_ptr<bool>(alive_);
    for (const auto& candidate : servers_) {
        const api::Server& record = *candidate->server;
        if (const auto port = openVpnTcpProbePort(record)) {
            auto tcp = makeProbe_(api::APIProtocol::openvpn_tcp);
            // The callback holds the probe as a bare pointer, since a shared one inside a callback
            // that the probe stores would keep the probe alive in a cycle.
            tcp->setOnCompletion([this, alive, request, probe = tcp.get()](std::optional<double> time,
                                                                           std::optional<PingError>) {
                if (alive.expired() || request != request_) return;
                std::erase_if(pings_, [probe](const auto& ping) { return ping.get() == probe; });
                if (time) pingResults_.tcpWorked = true;
                preflightCheck();
                probeFinished(request);
            });
            sends.push_back({tcp, record.ip, *port});
        }
        auto udp = makeProbe_(api::APIProtocol::ikev2);
        udp->setObserver(candidate);
        udp->setOnCompletion([this, alive, request, candidate, probe = udp.get()](std::optional<double> time,
                                                                                  std::optional<PingError>) {
            if (alive.expired() || request != request_) return;
            // An answer stores the candidate's ping in milliseconds; without a measured round trip
            // the reported seconds are converted, so 0.25 becomes 250.
            if (time) {
                std::erase_if(pings_, [probe](const auto& ping) { return ping.get() == probe; });
                pingResults_.udpWorked = true;
                // The measured round trip, so that faster servers go first.
                candidate->ping =
                    probe->roundTripMilliseconds().value_or(static_cast<std::int64_t>(*time * 1000));
                preflightCheck();
                // Posted, not called, so that answers handled before the post runs still count in
                // the sort. If this was also the last report, probeFinished() posts a start as
                // well, and the started flag lets only one through.
                MainQueue::shared().post([this, alive, request] {
                    if (alive.expired() || request != request_ || request->started) return;
                    request->started = true;
                    connectToNextServer();
                });
            }
            probeFinished(request);
        });
        sends.push_back({udp, record.ip, Ikev2Ping::defaultPort});
    }
    // Counted and listed before the first send, so a probe that fails at once cannot end the request early.
    request->outstanding = static_cast<int>(sends.size());
    for (const auto& send : sends) pings_.push_back(send.ping);
    for (const auto& send : sends) send.ping->send(send.ip, send.port, probeTimeout);
}

void ConnectionManager::probeFinished(const std::shared_ptr<Request>& request) {
    // With four probes the first three reports return here, and the fourth goes on unless a start
    // has already run. This relies on each probe reporting exactly once.
    if (--request->outstanding > 0 || request->started) return;
    // No IKEv2 probe answered (UDP 500 blocked, or every candidate silent): try the candidates anyway, in
    // their shuffled order, rather than leave the request pending.
    HV_LOG_INFO("No probe answered; trying the candidate servers in turn");
    MainQueue::shared().post([this, alive = std::weak_ptr<bool>(alive_), request] {
        // A newer request, or an IKEv2 answer whose start ran first, makes this post do nothing.
        if (alive.expired() || request != request_ || request->started) return;
        request->started = true;
        connectToNextServer();
    });
}

bool ConnectionManager::probing() const {
    return request_ && !request_->started;
}

void ConnectionManager::preflightCheck() {
    // Called after removals from the list, and waits until it is empty so that both flags are
    // final when they are reported.
    if (!pings_.empty()) return;
    const auto text = [](bool value) { return value ? "true" : "false"; };
    HV_LOG_DEBUG(std::string("Preflight Ping test (") + text(pingResults_.udpWorked) + ", " +
                 text(pingResults_.tcpWorked) + ")");
    analytics::ConnectionAttemptPreflightProtocolCheckEvent(pingResults_.udpWorked, pingResults_.tcpWorked)
        .track();
}

// Ends a list request on an error that every server would share, so the remaining candidates are
// given up untried.
void ConnectionManager::endRequest(const ConnectionError& error) {
    HV_LOG_ERROR("VPN connection: no other server can mend this: " + error.description());
    servers_.clear();
    // Makes a failed start that still reports later return without moving on to another server.
    userWantsToBeDisconnected_ = true;
    reportConnectionError_(error);
    // Cleared before the call, so the completion runs at most once and may start a request that
    // sets its own.
    if (const auto completion = std::exchange(onCompletion_, nullptr)) completion(error);
    postStatusDidChange("disconnected");
}

void ConnectionManager::endOfServerList() {
    // The last candidate's failed start and its tunnel's end both lead here.
    if (listEnded_) return;
    // Set before the steps below, so that a call they lead to returns at once. Both connect()
    // forms clear it again.
    listEnded_ = true;
    setKillswitchActive(true);
    HV_LOG_ERROR("VPN connection: End of server list reached.");
    // The fall-over held an earlier candidate's end back, and the last candidate never reached a tunnel
    // whose own end would follow: the request ends now.
    if (vpnStatus_ == VpnConnectionStatus::connecting && !attemptReachedTunnel_)
        didChangeStatus(VpnConnectionStatus::disconnected);
}

// Takes one candidate off the list and starts it. A failed start calls this again, so A, B, C are
// tried in turn, and the failure of C finds the list empty and leads to endOfServerList().
void ConnectionManager::connectToNextServer() {
    if (servers_.empty()) {
        endOfServerList();
        return;
    }
    // Sorted again on each call, because probes may have answered since the last one. Pings of 80,
    // 20 and 20 put both 20s first, in their shuffled order, and a candidate without a ping is
    // ranked by unansweredPing.
    std::stable_sort(servers_.begin(), servers_.end(), [](const auto& a, const auto& b) {
        return a->ping.value_or(unansweredPing) < b->ping.value_or(unansweredPing);
    });
    const auto candidate = servers_.front();
    // Removed before it is tried, so no candidate gets a second turn within a request.
    servers_.erase(servers_.begin());
    const api::Server& record = *candidate->server;
    HV_LOG_DEBUG("connecting to server: " + serverLogText(record));

    // This check and the two below report the failure and return without trying another candidate;
    // only a failed start in the callback moves the list on.
    if (record.dnsName.empty()) {
        reportFailure(ErrorKind::configurationError, *candidate, onCompletion_);
        return;
    }
    // Each dedicated IP has credentials of its own; other candidates use what connect() set.
    if (record.dedicatedIP) auth_ = dedicatedIpAuth(*record.dedicatedIP);
    const auto credentials = credentialsFor(record);
    if (record.type == api::APIProtocol::wireguard && !isHelperInstalled()) {
        reportFailure(ErrorKind::helperNotInstalled, *candidate, onCompletion_);
        return;
    }
    if (!credentials) {
        reportFailure(ErrorKind::keychainAccessFailed, *candidate, onCompletion_);
        return;
    }
    // Each candidate gets its own number, so the late failure of a replaced start cannot advance
    // the list a second time.
    const std::uint64_t attempt = ++attempt_;
    // Cleared per candidate: endOfServerList() reads it to tell whether the last one had a tunnel
    // whose own end will still follow.
    attemptReachedTunnel_ = false;
    core_->connect(std::make_shared<ApiVPNServer>(candidate->server), vpnProtocol(selectedProtocol()),
                   credentials->first, credentials->second, apiAuth(auth_), leakProtection(),
                   [this, alive = std::weak_ptr<bool>(alive_), candidate, attempt](
                       bool, std::optional<ConnectionError> error) {
                       if (alive.expired()) return;
                       const api::Server& record = *candidate->server;
                       if (error) {
                           HV_LOG_ERROR(error->description());
                           // A candidate given up already (its start replaced by the next one's) moves
                           // nothing.
                           if (attempt != attempt_ || userWantsToBeDisconnected_) return;
                           // An error that any server would give ends the request here; others are
                           // taken as this candidate's own, and the next one gets its turn.
                           if (vpncore::failsEveryServer(error->kind())) {
                               endRequest(*error);
                           } else {
                               connectToNextServer();
                           }
                           return;
                       }
                       HV_LOG_DEBUG("VPN is connecting to server: " +
                                    (record.dedicatedIP ? std::string("DIP")
                                                        : record.dnsName + " - ip: " + record.ip +
                                                              " fqdn: " + record.dnsName));
                   });
}

}  // namespace hv::connection
