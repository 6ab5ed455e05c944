#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/Keychain.h"
#include "platform/AtomicFile.h"
#include "platform/secret/FileSecretStore.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"
#include "vpncore/FakeIpsecDaemon.h"
#include "vpncore/RecordingDelegate.h"
#include "vpncore/TestServer.h"
#include "vpncore/VpnCore.h"

namespace hv::vpncore {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

const std::string kService = "com.halvanelabs.halvanemac.token";

class VpnCoreTest : public ::testing::Test {
  protected:
    VpnCoreTest() {
        SecretStore::setShared(std::make_shared<FileSecretStore>(dir_ / "secrets.json"));
        daemon_ = std::make_shared<test::FakeIpsecDaemon>();
        SystemVpnConfiguration::Options options;
        options.profilePath = dir_ / "ikev2-profile.json";
        options.daemon = daemon_;
        options.onDemandRetryInterval = 5s;
        systemVpn_ = std::make_shared<SystemVpnConfiguration>(options);
        HttpSessionConfiguration http;
        http.responseQueue = &loop_.loop();
        core_ = std::make_unique<VpnCore>(
            kService, VpnCore::Dependencies{std::make_shared<HttpSession>(http), systemVpn_});
        core_->setDelegate(&delegate_);
        loop_.drain();
        // The IKEv2 manager's first load reaches the owner before any connect.
        EXPECT_THAT(delegate_.events, ElementsAre("status:invalid", "initialized"));
        delegate_.events.clear();
    }
    ~VpnCoreTest() override {
        core_.reset();
        systemVpn_.reset();
        SecretStore::setShared(nullptr);
    }

    // Stores the account's credential and returns its reference.
    std::string storeCredential() {
        Keychain::setPassword(kService, "account-token", "token-secret");
        return *Keychain::persistentReference(kService, "account-token");
    }

    void connectIkev2(std::optional<std::string> reference, const std::string& name = "done") {
        core_->connect(server_, VPNProtocol::ikev2, "account-token", std::move(reference), std::nullopt,
                       {true, false}, delegate_.startCompletion(name));
        loop_.advance(1s);
    }

    // Runs until the daemon's worker threads and the main queue have nothing more to do.
    void settle() {
        loop_.runUntil([] { return false; }, 150ms);
        loop_.drain();
    }

    hv::test::TempDir dir_;
    hv::test::VirtualRunLoop loop_;
    std::shared_ptr<test::FakeIpsecDaemon> daemon_;
    std::shared_ptr<SystemVpnConfiguration> systemVpn_;
    std::unique_ptr<VpnCore> core_;
    test::RecordingDelegate delegate_;
    std::shared_ptr<test::TestServer> server_ = test::TestServer::wireguard("443");
};

TEST_F(VpnCoreTest, WithoutACurrentManagerEverythingReadsAsDefault) {
    EXPECT_EQ(core_->vpnStatus(), VpnConnectionStatus::invalid);
    EXPECT_FALSE(core_->isDead());
    EXPECT_FALSE(core_->isOnDemandEnabled());
    EXPECT_EQ(core_->connectedServer(), nullptr);
    EXPECT_EQ(core_->connectedDate(), std::nullopt);
    core_->vpnStarted(std::nullopt);
    core_->vpnTunnelDead();
    core_->disconnect(delegate_.stopCompletion("stop"));
    EXPECT_THAT(delegate_.events, ElementsAre("stop:ok"));
    EXPECT_EQ(core_->wireguardManager().delegate(), nullptr);
    test::RecordingDelegate other;
    core_->setDelegate(&other);
    EXPECT_EQ(core_->wireguardManager().delegate(), nullptr);
}

TEST_F(VpnCoreTest, ConnectPicksTheManagerAfterTheSwitchDelay) {
    auto noConfiguration = std::make_shared<test::TestServer>();
    core_->connect(noConfiguration, VPNProtocol::wireguard, std::nullopt, std::nullopt, ApiAuth{"u", "p"}, {},
                   delegate_.startCompletion("done"));
    loop_.advance(999ms);
    EXPECT_EQ(core_->currentManager(), nullptr);
    loop_.advance(1ms);
    EXPECT_EQ(core_->currentManager(), &core_->wireguardManager());
    EXPECT_EQ(core_->wireguardManager().delegate(), &delegate_);
    EXPECT_THAT(delegate_.events, ElementsAre("done:failed:NoNetworkConfigurationError:de-fra-01 wireguard"));
}

TEST_F(VpnCoreTest, ConnectWhileWireguardRunsWaitsForTheHelpersStopReport) {
    core_->connect(std::make_shared<test::TestServer>(), VPNProtocol::wireguard, std::nullopt, std::nullopt,
                   ApiAuth{"u", "p"}, {}, nullptr);
    loop_.advance(1s);
    core_->vpnStarting();
    core_->vpnStarted(std::nullopt);
    delegate_.events.clear();

    core_->connect(server_, VPNProtocol::auto_, std::nullopt, std::nullopt, std::nullopt, {},
                   delegate_.startCompletion("auto"));
    loop_.advance(5s);
    EXPECT_THAT(delegate_.events, ElementsAre("stopVpn"));
    core_->vpnStopping();
    core_->vpnStopped();
    loop_.advance(999ms);
    EXPECT_EQ(core_->currentManager(), &core_->wireguardManager());
    loop_.advance(1ms);
    EXPECT_THAT(delegate_.events, ElementsAre("stopVpn", "status:disconnecting", "status:disconnected",
                                              "auto:failed:VpnManagerUnavailable:"));
    EXPECT_EQ(core_->currentManager(), nullptr);
}

// A connect that the stop report itself leads to (the owner reacts to "disconnected") sends a stop of its
// own: it goes on only when the helper has answered that one, and the WireGuard manager, no longer current,
// is not left waiting for an answer that would then go to another manager, deaf to its next tunnel.
TEST_F(VpnCoreTest, AConnectMadeOnTheStopReportWaitsForTheAnswerToItsOwnStop) {
    struct ReactingDelegate : test::RecordingDelegate {
        std::function<void()> onDisconnected;
        void didChangeStatus(VpnConnectionStatus status) override {
            RecordingDelegate::didChangeStatus(status);
            if (status == VpnConnectionStatus::disconnected && onDisconnected)
                std::exchange(onDisconnected, {})();
        }
    } delegate;
    core_->setDelegate(&delegate);
    core_->connect(std::make_shared<test::TestServer>(), VPNProtocol::wireguard, std::nullopt, std::nullopt,
                   ApiAuth{"u", "p"}, {}, nullptr);
    loop_.advance(1s);
    core_->vpnStarting();
    core_->vpnStarted(std::nullopt);
    delegate.events.clear();

    delegate.onDisconnected = [&] {
        core_->connect(server_, VPNProtocol::auto_, std::nullopt, std::nullopt, std::nullopt, {},
                       delegate.startCompletion("auto"));
    };
    core_->disconnect(delegate.stopCompletion("stop"));
    core_->vpnStopping();
    core_->vpnStopped();
    loop_.advance(5s);
    EXPECT_THAT(delegate.events,
                ElementsAre("stopVpn", "status:disconnecting", "status:disconnected", "stopVpn", "stop:ok"));
    EXPECT_EQ(core_->currentManager(), &core_->wireguardManager());

    // The helper answers the second stop: the request goes on after the switch delay.
    core_->vpnStopped();
    loop_.advance(1s);
    EXPECT_EQ(delegate.count("auto:failed:VpnManagerUnavailable"), 1);
    EXPECT_EQ(core_->currentManager(), nullptr);

    // The next WireGuard tunnel's reports are heard.
    core_->connect(std::make_shared<test::TestServer>(), VPNProtocol::wireguard, std::nullopt, std::nullopt,
                   ApiAuth{"u", "p"}, {}, nullptr);
    loop_.advance(1s);
    core_->vpnStarting();
    EXPECT_EQ(core_->vpnStatus(), VpnConnectionStatus::connecting);
    EXPECT_EQ(delegate.events.back(), "status:connecting");
}

// The user's stop during the switch delay ends the waiting request at once, with one failure, and nothing
// starts when the delay is over.
TEST_F(VpnCoreTest, ADisconnectDuringTheSwitchDelayEndsTheRequestAndStartsNothing) {
    auto noConfiguration = std::make_shared<test::TestServer>();
    core_->connect(noConfiguration, VPNProtocol::wireguard, std::nullopt, std::nullopt, ApiAuth{"u", "p"}, {},
                   delegate_.startCompletion("done"));
    loop_.advance(500ms);
    core_->disconnect(delegate_.stopCompletion("stop"));
    loop_.advance(5s);
    EXPECT_THAT(delegate_.events,
                ElementsAre("done:failed:Unknown:Stopped by a disconnect request.", "stop:ok"));
    EXPECT_EQ(core_->currentManager(), nullptr);
}

// A connect with the other protocol during the delay replaces the first: the first ends with one failure and
// its tunnel is never started, so no IKEv2 tunnel with on-demand on is left behind.
TEST_F(VpnCoreTest, AConnectDuringTheSwitchDelayReplacesTheWaitingOne) {
    core_->connect(server_, VPNProtocol::ikev2, "account-token", storeCredential(), std::nullopt,
                   {true, false}, delegate_.startCompletion("ikev2"));
    loop_.advance(500ms);
    core_->connect(std::make_shared<test::TestServer>(), VPNProtocol::wireguard, std::nullopt, std::nullopt,
                   ApiAuth{"u", "p"}, {}, delegate_.startCompletion("wireguard"));
    loop_.advance(5s);
    settle();
    EXPECT_THAT(delegate_.events,
                ElementsAre("ikev2:failed:Unknown:Replaced by a later connect request.",
                            "wireguard:failed:NoNetworkConfigurationError:de-fra-01 wireguard"));
    EXPECT_EQ(core_->currentManager(), &core_->wireguardManager());
    EXPECT_EQ(daemon_->count("initiate"), 0);
    EXPECT_FALSE(std::filesystem::exists(systemVpn_->profilePath()));
}

// IKEv2 stopped while its exchange runs: the request ends at the stop, and the owner hears the way down to
// disconnected, not only disconnecting. Neither the attempt on its way up nor the tunnel stopped at the
// user's wish reads as dead (the screens would show the kill switch's "Unable to connect!" while on-demand is
// on).
TEST_F(VpnCoreTest, Ikev2StoppedBeforeItIsUpEndsDisconnected) {
    daemon_->holdInitiate = true;
    connectIkev2(storeCredential());
    ASSERT_TRUE(loop_.runUntil([&] { return daemon_->count("initiate") == 1; }));
    ASSERT_THAT(delegate_.events, ElementsAre("status:connecting"));
    EXPECT_FALSE(core_->isDead()) << "an attempt on its way up";
    std::vector<bool> deadWhileStopping;
    const auto stopToken = NotificationCenter::defaultCenter().addObserver(
        SystemVpnConfiguration::statusDidChangeNotification, &systemVpn_->connection(),
        [&](const Notification&) { deadWhileStopping.push_back(core_->isDead()); });
    core_->disconnect(delegate_.stopCompletion("stop"));
    deadWhileStopping.push_back(core_->isDead());
    ASSERT_TRUE(loop_.runUntil([&] { return delegate_.count("status:disconnected") > 0; }));
    EXPECT_THAT(deadWhileStopping, ::testing::Each(false));
    EXPECT_FALSE(core_->isDead());
    EXPECT_THAT(delegate_.events,
                ElementsAre("status:connecting", "done:failed:Unknown:Stopped by a disconnect request.",
                            "status:disconnecting", "stop:ok", "status:disconnected"));
    EXPECT_EQ(core_->vpnStatus(), VpnConnectionStatus::disconnected);
    EXPECT_FALSE(core_->isOnDemandEnabled());
}

TEST_F(VpnCoreTest, ProfileOperationsAlwaysConcernIkev2) {
    hv::test::ScopedEnv password("HALVANE_IKEV2_PLACEHOLDER_PASSWORD", "abcd");
    core_->connect(std::make_shared<test::TestServer>(), VPNProtocol::wireguard, std::nullopt, std::nullopt,
                   ApiAuth{"u", "p"}, {}, nullptr);
    loop_.advance(1s);
    EXPECT_FALSE(core_->isProfileInstalled());
    core_->loadProfile(delegate_.stopCompletion("installed"));
    loop_.drain();
    EXPECT_THAT(delegate_.events, ElementsAre("installed:ok"));
    EXPECT_TRUE(core_->isProfileInstalled());
    // No credential yet: a placeholder item with the configured password.
    EXPECT_EQ(Keychain::password(kService, "test"), "abcd");
    const auto& settings = *systemVpn_->profile().protocolConfiguration;
    EXPECT_EQ(settings.username, "test");
    EXPECT_EQ(settings.serverAddress, "0.0.0.0");
    EXPECT_EQ(settings.remoteIdentifier.substr(0, 2), "*.");
    core_->removeProfile();
    loop_.drain();
    EXPECT_FALSE(core_->isProfileInstalled());
    EXPECT_FALSE(std::filesystem::exists(systemVpn_->profilePath()));
}

TEST_F(VpnCoreTest, Ikev2MissingCredentialFailsWithoutTouchingTheProfile) {
    auto& manager = core_->ikev2Manager();
    manager.connect(server_, "account-token", std::nullopt, std::nullopt,
                    delegate_.startCompletion("no-reference"));
    manager.connect(server_, "account-token", SecretStore::persistentReference(kService, "nobody"),
                    std::nullopt, delegate_.startCompletion("no-item"));
    loop_.drain();
    EXPECT_THAT(delegate_.events, ElementsAre("no-reference:failed:NoUserSet:", "no-item:failed:NoUserSet:"));
    EXPECT_FALSE(std::filesystem::exists(systemVpn_->profilePath()));
    EXPECT_EQ(core_->ikev2Manager().connectingToServer(), nullptr);
}

TEST_F(VpnCoreTest, Ikev2ConnectsAndDisconnects) {
    connectIkev2(storeCredential());
    settle();
    // As with WireGuard, the request learns its outcome before the owner hears the status.
    EXPECT_THAT(delegate_.events, ElementsAre("status:connecting", "done:ok", "status:connected"));
    EXPECT_EQ(core_->connectedServer(), server_);
    EXPECT_TRUE(core_->isOnDemandEnabled());
    EXPECT_FALSE(core_->isDead());
    ASSERT_EQ(daemon_->loaded.size(), 1u);
    EXPECT_EQ(daemon_->loaded[0].eapIdentity, "account-token");
    EXPECT_EQ(daemon_->loaded[0].eapSecret, "token-secret");
    EXPECT_EQ(daemon_->loaded[0].serverAddress, "203.0.113.7");
    EXPECT_EQ(daemon_->loaded[0].localIdentifier, core_->ikev2Manager().deviceId());

    std::string stored;
    ASSERT_FALSE(readFile(systemVpn_->profilePath(), stored));
    const auto profile = nlohmann::json::parse(stored);
    EXPECT_EQ(profile["onDemandEnabled"], true);
    EXPECT_EQ(profile["onDemandRules"],
              nlohmann::json::parse(R"([{"action":"connect","interfaceTypeMatch":0}])"));
    EXPECT_EQ(profile["protocolConfiguration"]["includeAllNetworks"], true);
    EXPECT_EQ(profile["protocolConfiguration"]["excludeLocalNetworks"], false);
    EXPECT_EQ(profile["protocolConfiguration"]["remoteIdentifier"], "localhost");
    EXPECT_EQ(stored.find("token-secret"), std::string::npos);

    delegate_.events.clear();
    core_->disconnect(delegate_.stopCompletion("stop"));
    settle();
    EXPECT_THAT(delegate_.events, ElementsAre("status:disconnecting", "stop:ok", "status:disconnected"));
    EXPECT_EQ(core_->connectedServer(), nullptr);
    EXPECT_FALSE(core_->isOnDemandEnabled());
    EXPECT_EQ(daemon_->count("terminate"), 1);
}

// No other server mends an IPsec daemon that does not answer or report events: the request's error says so,
// and what the daemon said. The attempt ends disconnected, and once the daemon is back the user connects.
TEST_F(VpnCoreTest, Ikev2RefusedByTheDaemonFailsAsAnUnavailableManager) {
    const struct {
        std::optional<std::string> test::FakeIpsecDaemon::*failure;
        std::string error;
    } cases[] = {
        // First: once a watch has taken, the next start asks for none.
        {&test::FakeIpsecDaemon::watchFailure, "The IPsec daemon does not report events: subscribe: refused"},
        {&test::FakeIpsecDaemon::probeFailure,
         "The IPsec daemon does not answer: connect /var/run/charon.vici"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        delegate_.events.clear();
        const auto initiates = daemon_->count("initiate");
        (*daemon_).*c.failure = c.error.substr(c.error.find(": ") + 2);
        connectIkev2(storeCredential());
        settle();
        EXPECT_THAT(delegate_.events,
                    ElementsAre("status:connecting", "done:failed:VpnManagerUnavailable:" + c.error,
                                "status:disconnected"));
        EXPECT_EQ(core_->vpnStatus(), VpnConnectionStatus::disconnected);
        EXPECT_EQ(daemon_->count("initiate"), initiates);

        (*daemon_).*c.failure = std::nullopt;
        delegate_.events.clear();
        connectIkev2(storeCredential(), "again");
        settle();
        EXPECT_THAT(delegate_.events, ElementsAre("status:connecting", "again:ok", "status:connected"));
        core_->disconnect(delegate_.stopCompletion("stop"));
        settle();
        EXPECT_EQ(core_->vpnStatus(), VpnConnectionStatus::disconnected);
    }
}

TEST_F(VpnCoreTest, Ikev2AttemptThatNeverConnectsFailsItsRequestAndOnDemandRetries) {
    daemon_->initiateFailure = "peer authentication failed";
    connectIkev2(storeCredential());
    settle();
    // The request ends before the owner hears the attempt's way down.
    EXPECT_THAT(delegate_.events,
                ElementsAre("status:connecting",
                            "done:failed:TunnelStartFailed:The tunnel went down before it was connected.",
                            "status:disconnected"));
    EXPECT_EQ(core_->vpnStatus(), VpnConnectionStatus::disconnected);
    EXPECT_TRUE(core_->isDead());

    daemon_->initiateFailure.reset();
    loop_.advance(5s);
    settle();
    EXPECT_EQ(daemon_->count("initiate"), 2);
    EXPECT_EQ(core_->vpnStatus(), VpnConnectionStatus::connected);

    // The server drops the tunnel: it is brought up again while on-demand is on.
    delegate_.events.clear();
    daemon_->handler(SystemVpnConfiguration::tunnelName, false);
    settle();
    loop_.advance(5s);
    settle();
    EXPECT_THAT(delegate_.events,
                ElementsAre("status:disconnected", "status:connecting", "status:connected"));
    EXPECT_EQ(daemon_->count("initiate"), 3);
}

TEST(VpnManagerIkev2StatusTest, MapsTheSystemStatus) {
    EXPECT_EQ(VpnManagerIkev2::mapStatus(SystemVpnStatus::invalid), VpnConnectionStatus::invalid);
    EXPECT_EQ(VpnManagerIkev2::mapStatus(SystemVpnStatus::disconnected), VpnConnectionStatus::disconnected);
    EXPECT_EQ(VpnManagerIkev2::mapStatus(SystemVpnStatus::connecting), VpnConnectionStatus::connecting);
    EXPECT_EQ(VpnManagerIkev2::mapStatus(SystemVpnStatus::connected), VpnConnectionStatus::connected);
    EXPECT_EQ(VpnManagerIkev2::mapStatus(SystemVpnStatus::reasserting), VpnConnectionStatus::reasserting);
    EXPECT_EQ(VpnManagerIkev2::mapStatus(SystemVpnStatus::disconnecting), VpnConnectionStatus::disconnecting);
    EXPECT_EQ(VpnManagerIkev2::mapStatus(static_cast<SystemVpnStatus>(9)), VpnConnectionStatus::invalid);
}

}  // namespace
}  // namespace hv::vpncore
