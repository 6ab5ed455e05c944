#include "helper/HVHelper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "ipc/Connection.h"
#include "ipc/HelperToolProtocol.h"
#include "ipc/KillSwitch.h"
#include "ipc/Message.h"
#include "log/Log.h"
#include "platform/RunLoop.h"

namespace hv::helper {
namespace {

// The information dictionary the application reads from this file, without running it, to tell whether the
// installed helper is as new as the one it would install.
[[gnu::used, gnu::retain, gnu::section(".hv_info")]] constexpr char helperInfo[] =
    "{\"CFBundleIdentifier\":\"com.halvanelabs.halvanemac.HVHelper\",\"CFBundleVersion\":\"29\"}";
constexpr bool infoNamesVersion() {
    constexpr std::string_view info = helperInfo;
    constexpr std::string_view key = "\"CFBundleVersion\":\"";
    constexpr std::string_view version = HVHelper::version;
    const auto at = info.find(key);
    return at != std::string_view::npos &&
           info.substr(at + key.size(), version.size() + 1) == std::string(version) + "\"";
}
static_assert(infoNamesVersion(), "the information dictionary must carry HVHelper::version");

constexpr const char* undecodableSettings = "Fatal. Unable to decode VPN configuration";

// The socket decides who can reach the helper: its folder must not let anyone else replace it.
std::optional<std::string> checkSocketFolder(const std::filesystem::path& socketPath) {
    const auto folder =
        socketPath.parent_path().empty() ? std::filesystem::path(".") : socketPath.parent_path();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return "cannot examine the socket folder " + folder.string() + ": " + std::strerror(errno);
    }
    if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "the socket folder " + folder.string() + " must be owned by root and writable by nobody else";
    }
    return std::nullopt;
}

// The sizes an MTU may be set to: IPv4's minimum datagram size for a whole path, up to jumbo frames.
constexpr std::uint64_t smallestMtu = 576;
constexpr std::uint64_t largestMtu = 9000;

std::optional<std::string> decimal(const std::optional<std::uint64_t>& value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

}  // namespace

HVHelper::HVHelper(Configuration configuration, std::unique_ptr<HelperVPNProtocol> vpnProtocol)
    : configuration_(std::move(configuration)),
      refusals_(configuration_.localLog),
      killSwitch_(configuration_.killSwitch),
      vpnProtocol_(std::move(vpnProtocol)) {
    if (vpnProtocol_) vpnProtocol_->setHelper(this);
}

HVHelper::~HVHelper() {
    stopAccepting();
    if (killSwitch_.engaged()) killSwitch_.release();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    std::lock_guard lock(connectionsMutex_);
    for (const auto& client : connections_) client.connection->invalidate();
}

void HVHelper::closeConnections() {
    std::vector<Client> clients;
    {
        std::lock_guard lock(connectionsMutex_);
        clients = connections_;
    }
    for (const auto& client : clients) client.connection->invalidate();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (connectionCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<std::string> HVHelper::resume() {
    if (configuration_.listeningFd >= 0) {
        listenFd_ = configuration_.listeningFd;
    } else {
        if (auto error = checkSocketFolder(configuration_.socketPath)) return error;
        // Root always passes the check; others need the client group, so only they may reach the socket (set
        // before the socket is at its path).
        const auto& group = configuration_.clientPolicy.clientGroup;
        auto listening =
            ipc::listenAt(configuration_.socketPath, 16, [&group](const std::filesystem::path& bound) {
                if (group && ::chown(bound.c_str(), 0, *group) == 0) {
                    ::chmod(bound.c_str(), 0660);
                } else {
                    ::chmod(bound.c_str(), 0600);
                }
            });
        if (const auto* error = std::get_if<std::string>(&listening)) return *error;
        listenFd_ = std::get<int>(listening);
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) return std::string("cannot create an event descriptor: ") + std::strerror(errno);
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return std::nullopt;
}

void HVHelper::stopAccepting() {
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof(one));
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        // Clients now find no helper here and start a new one, instead of reaching one that is ending.
        if (configuration_.listeningFd < 0) ::unlink(configuration_.socketPath.c_str());
    }
}

int HVHelper::run() {
    RunLoop loop;
    // A client that asked something during the last slice gets a short quiet spell more before the end.
    const auto grace =
        std::min<std::chrono::milliseconds>(configuration_.shouldQuitCheckInterval, std::chrono::seconds(1));
    for (auto seen = messagesReceived_.load(); !terminateRequested_.load();) {
        {
            // Decided while no request is being served; one that comes after the decision is refused, not
            // half-served by a process on its way out.
            std::unique_lock serving(servingMutex_);
            const auto received = messagesReceived_.load();
            // With no client left nobody can still ask.
            const bool quiet = received == seen || connectionCount() == 0;
            if (shouldQuit_.load() && quiet) {
                ending_ = true;
                break;
            }
            seen = received;
        }
        loop.runFor(shouldQuit_.load() ? grace : configuration_.shouldQuitCheckInterval);
    }
    // No new client from here on: one accepted now would be served by a process about to end.
    stopAccepting();
    stopVpn();
    // No client is left to lift it: the machine must not stay cut off.
    if (killSwitch_.engaged()) killSwitch_.release();
    logDebug("Goodbye");
    // Queued reports go out before the process ends.
    closeConnections();
    return 0;
}

std::size_t HVHelper::connectionCount() const {
    std::lock_guard lock(connectionsMutex_);
    return connections_.size();
}

std::shared_ptr<ipc::HelperToolProtocol> HVHelper::remoteProxy() const {
    std::lock_guard lock(connectionsMutex_);
    if (connections_.empty()) return nullptr;
    return connections_.back().proxy;
}

void HVHelper::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) accept(fd);
    }
}

void HVHelper::accept(int fd) {
    auto peer = ipc::peerCredentials(fd);
    bool passed = false;
    std::string checkError;
    if (!peer) {
        checkError = "cannot read the client's credentials: " + std::string(std::strerror(errno));
    } else {
        const auto result = checkClient(*peer, configuration_.clientPolicy);
        if (const auto* error = std::get_if<CodesignCheckError>(&result)) {
            checkError = error->message;
        } else {
            passed = std::get<bool>(result);
        }
        if (peer->pidfd >= 0) ::close(peer->pidfd);
    }

    if (!passed) {
        // A refused client costs the accepted ones nothing: its lines stay in the helper's own log, and a
        // flood of them is thinned out there.
        const std::string pid = peer ? std::to_string(peer->pid) : std::string("?");
        refusals_.log("listener(_:shouldAcceptNewConnection:) for PID: " + pid + ": " +
                      (checkError.empty() ? std::string("XPCConnection: failed validation check")
                                          : "Code signing check failed with error: " + checkError));
        ::close(fd);
        std::lock_guard lock(connectionsMutex_);
        shouldQuit_.store(connections_.empty());
        return;
    }
    logVerbose("listener(_:shouldAcceptNewConnection:)");
    logVerbose("for PID: " + std::to_string(peer->pid));

    auto connection = ipc::Connection::adopt(fd);
    {
        std::lock_guard lock(connectionsMutex_);
        connections_.push_back({connection, std::make_shared<ipc::HelperToolProxy>(connection)});
    }
    // The handlers name the connection and the service weakly: the connection owns them and may outlive both.
    std::weak_ptr<ipc::Connection> weakConnection = connection;
    std::weak_ptr<HVHelper> weakSelf = weak_from_this();
    connection->resume(
        [weakSelf, weakConnection](std::string payload) {
            auto self = weakSelf.lock();
            auto strong = weakConnection.lock();
            if (self && strong) self->receive(strong, payload);
        },
        [weakSelf, raw = connection.get()] {
            if (auto self = weakSelf.lock()) self->invalidated(raw);
        });
}

void HVHelper::receive(const std::shared_ptr<ipc::Connection>& connection, const std::string& payload) {
    std::shared_lock serving(servingMutex_);
    if (ending_) {
        // This process is ending and will not act on it: the connection ends unanswered, so the client asks
        // the helper started next instead of waiting for a start that never comes.
        connection->invalidate();
        return;
    }
    ++messagesReceived_;
    auto frame = ipc::decodeFrame(payload, ipc::Direction::toHelper);
    if (const auto* message = std::get_if<ipc::Message>(&frame)) {
        ipc::dispatch(*message, *this,
                      [connection](ipc::Reply reply) { connection->send(ipc::encodeReply(reply)); });
    } else if (const auto* error = std::get_if<ipc::ProtocolError>(&frame)) {
        HV_LOG_ERROR("IPC: refused a message from the client: " + error->reason);
    } else {
        HV_LOG_ERROR("IPC: refused a reply from the client: the helper asks nothing");
    }
}

void HVHelper::invalidated(const ipc::Connection* connection) {
    std::shared_ptr<ipc::Connection> keep;  // released after the lock
    bool empty;
    {
        std::lock_guard lock(connectionsMutex_);
        const auto it = std::find_if(connections_.begin(), connections_.end(), [&](const Client& client) {
            return client.connection.get() == connection;
        });
        if (it != connections_.end()) {
            keep = it->connection;
            connections_.erase(it);
        }
        empty = connections_.empty();
    }
    logVerbose("XPCConnection: is invalidating");
    shouldQuit_.store(empty);
}

// HVHelperProtocol

void HVHelper::getVersionWithCompletion(std::function<void(std::string version)> reply) {
    logVerbose("getVersion(completion:)");
    reply(version);
}

void HVHelper::getVpnStatusWithCompletion(std::function<void(std::string status)> reply) {
    logVerbose("getVpnStatus(completion:)");
    const VPNStatus status = vpnProtocol_ ? vpnProtocol_->status() : VPNStatus::disconnected;
    // A client that asks follows the tunnel from now on: the helper stays with it, like after a start.
    if (status != VPNStatus::disconnected) stayAlive();
    reply(std::string(toString(status)));
}

void HVHelper::getVpnDescriptionWithCompletion(std::function<void(std::string description)> reply) {
    logVerbose("getVpnDescription(completion:)");
    reply(vpnProtocol_ ? vpnProtocol_->description() : std::string("status: disconnected\n"));
}

void HVHelper::killAllVpnConnections() {
    logVerbose("killAllVpnConnections()");
    if (vpnProtocol_) vpnProtocol_->stopVpn();
}

void HVHelper::startVpnWith(const std::string& settingsData) {
    logVerbose("startVpn(with:)");
    const auto decoded = decodeVPNSettings(settingsData);
    if (const auto* error = std::get_if<VPNSettingsError>(&decoded)) {
        logError(undecodableSettings);
        // Answer, so the application does not wait for a start that never comes.
        vpnStarted(std::string(undecodableSettings) + ": " + error->reason);
        return;
    }
    if (vpnProtocol_) vpnProtocol_->startVpn(std::get<VPNSettings>(decoded));
}

void HVHelper::stopVpn() {
    logVerbose("stopVpn()");
    if (vpnProtocol_) vpnProtocol_->stopVpn();
}

void HVHelper::startMTUTestWithServerIp(const std::string& serverIp) {
    startMTUTestWithServerIp(serverIp, 1500, 1000);
}

// The MTU operations act only on the tunnel device this helper made and still runs, so no client can change
// another interface. Each answers exactly once, with its failure value when there is no tunnel device, the
// size is out of range or the tool gave nothing.
std::string HVHelper::tunnelInterface() const {
    return vpnProtocol_ ? vpnProtocol_->tunnelInterface() : std::string();
}

void HVHelper::startMTUTestWithServerIp(const std::string& serverIp, std::uint64_t, std::uint64_t) {
    logVerbose("startMTUTest(serverIp:maxMTU:minMTU:)");
    std::optional<std::uint64_t> detected;
    if (const auto interface = tunnelInterface(); !interface.empty()) {
        // The tunnel's range is searched whatever bounds the caller passed.
        std::shared_ptr<MTUTester> tester = MTUTester::make(
            interface, serverIp, mtuTestMaximum, mtuTestMinimum, configuration_.tools, configuration_.ping);
        {
            std::lock_guard lock(mtuMutex_);
            mtuTester_ = tester;
        }
        if (tester) detected = tester->run();
    }
    if (auto proxy = remoteProxy()) proxy->mtuTestFinishedWithMtuSize(decimal(detected));
}

void HVHelper::stopMTUTest() {
    logVerbose("stopMTUTest()");
}

void HVHelper::setMTUWithWireguard(bool, std::uint64_t mtuSize) {
    logVerbose("setMTU(wireguard:mtuSize:)");
    const auto interface = tunnelInterface();
    const bool succeeded = !interface.empty() && mtuSize >= smallestMtu && mtuSize <= largestMtu &&
                           MTUTester::setMTU(interface, mtuSize, configuration_.tools);
    if (auto proxy = remoteProxy()) proxy->setMTUResponseWithSucceded(succeeded);
}

void HVHelper::getMTU() {
    logVerbose("getMTU()");
    std::optional<std::uint64_t> mtu;
    if (const auto interface = tunnelInterface(); !interface.empty()) {
        mtu = MTUTester::getMTU(interface, configuration_.tools);
    }
    if (auto proxy = remoteProxy()) proxy->getMTUResponseWithMtuSize(decimal(mtu));
}

void HVHelper::setKillSwitch(bool active, const std::string& serversData,
                             std::function<void(std::optional<std::string> error)> reply) {
    logVerbose("setKillSwitch(active:servers:)");
    if (!active) {
        killSwitch_.release();
        std::lock_guard lock(quitMutex_);
        if (std::exchange(quitAfterKillSwitch_, false)) shouldQuit_.store(true);
        reply(std::nullopt);
        return;
    }
    const auto decoded = ipc::decodeKillSwitchServers(serversData);
    if (const auto* error = std::get_if<std::string>(&decoded)) {
        logError("Kill switch refused: " + *error);
        reply("Kill switch refused: " + *error);
        return;
    }
    auto error = killSwitch_.engage(std::get<std::vector<std::string>>(decoded));
    if (error) {
        logError("Kill switch: " + *error);
    } else {
        logInfo("Kill switch on");
        stayAlive();
    }
    reply(std::move(error));
}

// VPNObserver

void HVHelper::logVerbose(const std::string& text) {
    if (auto proxy = remoteProxy()) proxy->logVerbose(text);
}
void HVHelper::logInfo(const std::string& text) {
    if (auto proxy = remoteProxy()) proxy->logInfo(text);
}
void HVHelper::logDebug(const std::string& text) {
    if (auto proxy = remoteProxy()) proxy->logDebug(text);
}
void HVHelper::logError(const std::string& text) {
    if (auto proxy = remoteProxy()) proxy->logError(text);
}

void HVHelper::report(const char* trace, void (ipc::HelperToolProtocol::*event)()) {
    if (auto proxy = remoteProxy()) {
        proxy->logVerbose(trace);
        ((*proxy).*event)();
    }
}

void HVHelper::quitWhenIdle() {
    std::lock_guard lock(quitMutex_);
    if (killSwitch_.engaged()) {
        quitAfterKillSwitch_ = true;
    } else {
        shouldQuit_.store(true);
    }
}

void HVHelper::stayAlive() {
    std::lock_guard lock(quitMutex_);
    quitAfterKillSwitch_ = false;
    shouldQuit_.store(false);
}

void HVHelper::vpnStarting() {
    report("vpnStarting()", &ipc::HelperToolProtocol::vpnStarting);
    stayAlive();
}

void HVHelper::vpnStarted(const std::optional<std::string>& failReason) {
    if (auto proxy = remoteProxy()) {
        proxy->logVerbose("vpnStarted(failReason:)");
        proxy->vpnStartedWithFailReason(failReason);
    }
}

void HVHelper::vpnStopping() {
    report("vpnStopping()", &ipc::HelperToolProtocol::vpnStopping);
    stayAlive();
}

void HVHelper::vpnStopped() {
    report("vpnStopped()", &ipc::HelperToolProtocol::vpnStopped);
    quitWhenIdle();
}

void HVHelper::vpnTunnelDead() {
    report("vpnTunnelDead()", &ipc::HelperToolProtocol::vpnTunnelDead);
    stayAlive();
}

void HVHelper::vpnTunnelRevived() {
    report("vpnTunnelRevived()", &ipc::HelperToolProtocol::vpnTunnelRevived);
    stayAlive();
}

void HVHelper::vpnTunnelKilled() {
    report("vpnTunnelKilled()", &ipc::HelperToolProtocol::vpnTunnelKilled);
    quitWhenIdle();
}

}  // namespace hv::helper
