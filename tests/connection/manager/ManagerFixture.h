/*
 * Lets a test play the neighbours of a connection manager by hand and read back what the manager
 * asked of them. make() builds the manager over doubles that note its calls in public vectors and
 * counters; results go back when the test calls report(), startSucceeds(), startFails() or
 * answer(). ScriptedCore::disconnect() and ScriptedHelper::status() are different: they answer
 * inside the manager's own call. The core's starting status is taken in make(), so it must be set
 * before that. The fixture also swaps the process-wide secret store, which ties its set-up and
 * tear-down to a fixed order.
 */
#pragma once

// A connection manager on the virtual clock between scripted neighbours: a VPN core whose statuses the test
// sends, probes the test answers, a helper with a set answer, a shell that records what it was asked, and a
// file secret store and preferences in a temp folder.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection/ApiVPNServer.h"
#include "connection/ConnectionManager.h"
#include "connection/checker/CheckerFixture.h"
#include "foundation/DedicatedIPs.h"
#include "foundation/Keychain.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "platform/secret/FileSecretStore.h"
#include "support/LogCapture.h"
#include "support/VirtualRunLoop.h"

namespace hv::connection::test {

// One recorded connect call. The completion is kept unrun, so the start stays pending until the
// test settles it.
struct CoreConnect {
    std::shared_ptr<const vpncore::VPNServer> server;
    vpncore::VPNProtocol protocol;
    std::optional<std::string> username;
    std::optional<std::string> passwordReference;
    std::optional<vpncore::ApiAuth> auth;
    vpncore::VpnManagerIkev2LeakProtectionConfiguration leakProtection;
    vpncore::StartCompletion completion;
    // Dereferences the server, so a connect recorded with a null server must not be asked for its
    // address.
    std::string ip() const { return server->ip(); }
};

// The status moves only when the test changes it: neither connect() nor disconnect() touches it. A
// test that wants the manager to see a tunnel come up or go down has to call report() itself.
class ScriptedCore : public VpnCoreControl {
  public:
    void setDelegate(vpncore::VpnConnectionDelegate* d) override { delegate = d; }
    vpncore::VpnConnectionStatus vpnStatus() const override { return status; }
    bool isOnDemandEnabled() const override { return onDemand; }
    bool isProfileInstalled() const override { return profileInstalled; }
    // The latest connect's server while a tunnel is up (or dead), as the real core reports it.
    std::shared_ptr<const vpncore::VPNServer> connectedServer() const override {
        // Connecting, disconnecting and disconnected give no server. Having recorded no connect
        // gives none either, which keeps back() off an empty vector when a test starts with
        // coreStatusAtStart_ set to connected.
        const bool up = status == vpncore::VpnConnectionStatus::connected ||
                        status == vpncore::VpnConnectionStatus::reasserting ||
                        status == vpncore::VpnConnectionStatus::dead;
        return up && !connects.empty() ? connects.back().server : nullptr;
    }
    void connect(std::shared_ptr<const vpncore::VPNServer> server, vpncore::VPNProtocol protocol,
                 std::optional<std::string> username, std::optional<std::string> passwordReference,
                 std::optional<vpncore::ApiAuth> auth,
                 vpncore::VpnManagerIkev2LeakProtectionConfiguration leakProtection,
                 vpncore::StartCompletion completion) override {
        connects.push_back({std::move(server), protocol, std::move(username), std::move(passwordReference),
                            std::move(auth), leakProtection, std::move(completion)});
    }
    void disconnect(vpncore::StopCompletion completion) override {
        // The stop is confirmed before this call returns, while vpnStatus() still gives the old
        // status; the disconnected status is a separate report() by the test.
        ++disconnects;
        if (completion) completion(std::nullopt);
    }
    void vpnStarting() override {}
    void vpnStarted(const std::optional<std::string>&) override {}
    void vpnStopping() override {}
    void vpnStopped() override {}
    void vpnTunnelDead() override {}
    void vpnTunnelRevived() override {}
    void followHelperTunnel(const std::string& status) override { followed.push_back(status); }

    // The tunnel reports a status to the manager.
    void report(vpncore::VpnConnectionStatus next) {
        // Stored before the delegate is told, so a delegate that asks for vpnStatus() or
        // connectedServer() during the callback gets the new state. The delegate must be set by
        // then, as it is not checked for null.
        status = next;
        delegate->didChangeStatus(next);
    }
    // The latest connect's start result.
    void startSucceeds() { connects.back().completion(true, std::nullopt); }
    // Needs at least one recorded connect. The kind and the server id vary, while the protocol in
    // the error is IKEv2 whatever the connect asked for. The completion stays in connects
    // afterwards, so a test can run it again or reach an earlier one by index.
    void startFails(vpncore::ErrorKind kind = vpncore::ErrorKind::tunnelStartFailed) {
        connects.back().completion(false, vpncore::ConnectionError(kind, vpncore::VPNProtocol::ikev2,
                                                                   connects.back().server->id(), "refused"));
    }
    // Addresses in the order they were tried, with repeats and failed starts included, so a test
    // can compare the whole path through a server list.
    std::vector<std::string> connectedIps() const {
        std::vector<std::string> ips;
        for (const auto& c : connects) ips.push_back(c.ip());
        return ips;
    }

    // Not owned.
    vpncore::VpnConnectionDelegate* delegate = nullptr;
    vpncore::VpnConnectionStatus status = vpncore::VpnConnectionStatus::disconnected;
    bool onDemand = false;
    bool profileInstalled = true;
    std::vector<CoreConnect> connects;
    int disconnects = 0;
    std::vector<std::string> followed;
};

class ScriptedHelper : public ConnectionHelper {
  public:
    void status(std::function<void(bool)> completion) override {
        ++checks;
        // Answers within the call. With no answer set the completion is dropped, not kept, so
        // setting one later settles only later checks.
        if (answer) completion(*answer);
    }
    void startVpn(const std::string& data) override { started.push_back(data); }
    void stopVpn() override { ++stops; }
    void setKillSwitch(bool active, const std::vector<std::string>& servers) override {
        // Each call is noted, even one that repeats the previous state, so the vector's size shows
        // redundant requests too.
        killSwitch.push_back({active, servers});
    }
    void tunnelStatus(std::function<void(std::optional<std::string>)> completion) override {
        // Holds one question at a time: a second one replaces the first, which then goes
        // unanswered.
        tunnelStatusAnswer = std::move(completion);
    }
    void onConnectionLost(std::function<void()> handler) override { connectionLost = std::move(handler); }

    std::optional<bool> answer = true;  // none: never answers
    std::vector<std::pair<bool, std::vector<std::string>>> killSwitch;
    int checks = 0;
    // The manager's question for the helper's tunnel, answered by the test.
    std::function<void(std::optional<std::string>)> tunnelStatusAnswer;
    // The helper ends the connection (run by the test as the main queue would).
    std::function<void()> connectionLost;
    std::vector<std::string> started;
    int stops = 0;
};

class RecordingShell : public ConnectionShell {
  public:
    void setStatusIconState(StatusIconState state) override { icons.push_back(state); }
    void openClient() override { ++opened; }
    void setHasConnectionIssue(bool issue) override { hasConnectionIssue = issue; }
    void vpnManagerDidFinishInitializing() override { ++initialized; }
    // The second argument is ignored; only the zone is kept.
    void showBanner(BannerZone zone, std::int64_t) override { banners.push_back(zone); }
    void closeBanner(BannerZone zone) override { closedBanners.push_back(zone); }
    void launchApplication(const std::string& id) override { launched.push_back(id); }

    std::vector<StatusIconState> icons;
    int opened = 0;
    // Empty until the manager first says something, which tells "never told" from "told false".
    // Later calls overwrite it.
    std::optional<bool> hasConnectionIssue;
    int initialized = 0;
    std::vector<BannerZone> banners;
    std::vector<BannerZone> closedBanners;
    std::vector<std::string> launched;
};

// A probe the test answers by hand; its deadline runs on the virtual clock like a real probe's.
class ScriptedPing : public VpnProtocolPing {
  public:
    explicit ScriptedPing(api::APIProtocol protocol) : VpnProtocolPing(protocol) {}
    void send(const std::string& address, std::uint16_t port, double timeout) override {
        // A refused send records nothing and starts no deadline, so ip and sentPort keep their
        // earlier values.
        if (!claimSend()) return;
        ip = address;
        sentPort = port;
        setServerIp(address);
        startWaiting(timeout);
    }
    // A reply `rtt` after the request left.
    void answer(Duration rtt) {
        // One clock reading serves both ends, so the measured time is exactly rtt. With the clock
        // at 5 s and an rtt of 20 ms, the request is dated 4.98 s and the reply 5 s; the clock
        // itself does not advance.
        const auto now = clock().monotonicNow();
        requestSent(now - rtt);
        replyReceived(now, 2, ip);
    }
    // Empty until a send is accepted, so ManagerTest::probe() cannot find a probe by address
    // before then.
    std::string ip;
    std::uint16_t sentPort = 0;
};

// Records the "VPN.statusChanged", "vpnStatusDidChange", "UI.updateNecesaey" and other posts by name.
class PostRecorder {
  public:
    explicit PostRecorder(NotificationCenter& center) {
        // The callback holds this, so a recorder must stay where it was constructed.
        token_ = center.addObserver("", [this](const Notification& n) { names.push_back(n.name); });
    }
    int count(const std::string& name) const {
        return static_cast<int>(std::count(names.begin(), names.end(), name));
    }
    std::vector<std::string> names;

  private:
    // Declared after names and so destroyed before it, while the vector the callback appends to
    // still exists.
    NotificationCenter::Token token_;
};

inline std::shared_ptr<LocationServer> locationServer(const std::string& ip,
                                                      api::APIProtocol type = api::APIProtocol::ikev2,
                                                      std::optional<std::string> tcpPort = std::nullopt) {
    auto server = std::make_shared<api::Server>();
    server->id = std::stoi(ip.substr(ip.rfind('.') + 1));
    server->ip = ip;
    server->apiName = "srv-" + ip;
    server->dnsName = "srv-" + ip + ".example.test";
    server->type = type;
    // Adds an OpenVPN TCP configuration whatever the server's own type is; without a port the list
    // of configurations stays empty.
    if (tcpPort) {
        auto configuration = std::make_shared<api::Server::Configuration>();
        configuration->type = api::APIProtocol::openvpn_tcp;
        configuration->port = std::move(tcpPort);
        server->configurations.push_back(configuration);
    }
    return std::make_shared<LocationServer>(server);
}

class ManagerTest : public ::testing::Test {
  protected:
    ManagerTest() {
        SecretStore::setShared(std::make_shared<FileSecretStore>(analytics_.dir / "secrets.json"));
        settings_ = std::make_unique<Settings>(*analytics_.defaults, center_, loop_.clock(), &loop_.loop());
        settings_->registerDefaults();
        Keychain::setPassword(ConnectionManager::tokenKeychainService, "oauth-token", "oauth-secret");
    }
    ~ManagerTest() override {
        // Members are destroyed only after this body, so without the explicit resets the manager
        // and settings would outlive the shared store. The manager goes first because it was given
        // a raw pointer to the settings.
        manager_.reset();
        settings_.reset();
        SecretStore::setShared(nullptr);
    }

    // With a scripted core (core_), or with the given one.
    ConnectionManager& make(std::unique_ptr<VpnCoreControl> given = nullptr) {
        // Can be called again for a second manager. The helper, shell, probes and recorded posts
        // are shared with the first, so their records carry on.
        ConnectionManager::Dependencies deps;
        if (given) {
            // A test that brings its own core must not use core_.
            core_ = nullptr;
            deps.core = std::move(given);
        } else {
            auto core = std::make_unique<ScriptedCore>();
            // Set before the manager exists, so that a tunnel already up is there from its first
            // look.
            core->status = coreStatusAtStart_;
            // Taken before ownership moves on; it is valid only as long as the core handed over
            // lives.
            core_ = core.get();
            deps.core = std::move(core);
        }
        deps.helper = helper_;
        deps.shell = &shell_;
        deps.settings = settings_.get();
        deps.center = &center_;
        // Reads token_ at each call, so a test can change or clear it after make().
        deps.oauthToken = [this] { return token_; };
        deps.makeProbe = [this](api::APIProtocol protocol) {
            auto probe = std::make_shared<ScriptedPing>(protocol);
            probes_.push_back(probe);
            return probe;
        };
        deps.reportConnectionError = [this](const vpncore::ConnectionError& e) {
            serviceQuality_.push_back(e.kind());
        };
        deps.randomBelow = [this](std::uint32_t bound) {
            // Queued draws are handed out in order, then zeros: with 2 and 1 queued, three calls
            // return 2, 1 and 0. A draw is not checked against the bound, so the test must queue
            // values below it.
            bounds_.push_back(bound);
            if (draws_.empty()) return 0u;
            const auto draw = draws_.front();
            draws_.pop_front();
            return draw;
        };
        // The new manager is fully built before the assignment destroys an earlier one, so for a
        // moment both exist.
        manager_ =
            std::make_unique<ConnectionManager>(ConnectionManager::tokenKeychainService, std::move(deps));
        return *manager_;
    }

    void selectProtocol(const std::string& raw) { analytics_.defaults->set("selectedProtocol", raw); }
    // Gives the earliest match. If an address is probed again with the same protocol, the later
    // probe has to be taken from probes_.
    std::shared_ptr<ScriptedPing> probe(const std::string& ip, api::APIProtocol protocol) {
        for (const auto& p : probes_) {
            if (p->ip == ip && p->vpnProtocol() == protocol) return p;
        }
        return nullptr;
    }
    std::vector<std::string> events() const { return analytics_.channel->names; }

    AnalyticsCapture analytics_;
    hv::test::VirtualRunLoop loop_;
    hv::test::LogCapture log_;
    NotificationCenter center_;
    // Must follow center_, which its initializer uses.
    PostRecorder posts_{center_};
    std::unique_ptr<Settings> settings_;
    std::shared_ptr<ScriptedHelper> helper_ = std::make_shared<ScriptedHelper>();
    RecordingShell shell_;
    std::optional<api::OAuthToken> token_ = api::OAuthToken::make("oauth-token", "oauth-secret");
    std::vector<std::shared_ptr<ScriptedPing>> probes_;
    std::vector<vpncore::ErrorKind> serviceQuality_;
    std::deque<std::uint32_t> draws_;
    std::vector<std::uint32_t> bounds_;
    ScriptedCore* core_ = nullptr;
    vpncore::VpnConnectionStatus coreStatusAtStart_ = vpncore::VpnConnectionStatus::disconnected;
    // Declared last, so if the constructor throws or the order above changes, nothing the manager
    // points to is declared after it.
    std::unique_ptr<ConnectionManager> manager_;
};

// Records every call of a connect completion.
struct CompletionLog {
    // An empty entry is a success and an empty vector means the completion never ran, so the size
    // also shows a completion called twice.
    std::vector<std::optional<vpncore::ErrorKind>> calls;
    // The returned callback points at this log, which must outlive the connect it is given to.
    ConnectCompletion callback() {
        return [this](std::optional<vpncore::ConnectionError> error) {
            calls.push_back(error ? std::optional(error->kind()) : std::nullopt);
        };
    }
};

}  // namespace hv::connection::test
