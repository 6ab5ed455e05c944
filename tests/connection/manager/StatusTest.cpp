// Tunnel status reports: the user-facing state, notifications, icon, banners, tracker outcomes and the
// request's completion.
#include <gmock/gmock.h>

#include "connection/manager/ManagerFixture.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using test::locationServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using vpncore::ErrorKind;
using vpncore::VpnConnectionStatus;

class StatusTest : public test::ManagerTest {
  protected:
    // A user's single-server request that reached the connected status.
    ConnectionManager& connectedSingle(test::CompletionLog& completion) {
        auto& manager = make();
        manager.connectionTracker().attempt(analytics::ConnectionType::automatic,
                                            analytics::ConnectionSource::mainConnectButton);
        manager.connect(locationServer("198.51.100.9"), ConnectionInitiator::user, completion.callback());
        core_->startSucceeds();
        core_->report(VpnConnectionStatus::connecting);
        core_->report(VpnConnectionStatus::connected);
        return manager;
    }
};

TEST_F(StatusTest, StatusToStateTable) {
    struct Row {
        VpnConnectionStatus status;
        ConnectionState state;
    };
    auto& manager = make();
    for (const Row& row :
         std::vector<Row>{{VpnConnectionStatus::connecting, ConnectionState::connecting},
                          {VpnConnectionStatus::reasserting, ConnectionState::connected},
                          {VpnConnectionStatus::connected, ConnectionState::connected},
                          {VpnConnectionStatus::disconnecting, ConnectionState::disconnecting},
                          {VpnConnectionStatus::invalid, ConnectionState::disconnected},
                          {VpnConnectionStatus::dead, ConnectionState::dead},
                          {VpnConnectionStatus::disconnected, ConnectionState::disconnected}}) {
        core_->report(row.status);
        EXPECT_EQ(manager.uiState(), row.state) << vpncore::description(row.status);
        EXPECT_EQ(manager.vpnStatus(), row.status);
    }
    EXPECT_EQ(posts_.count("VPN.statusChanged"), 7);
}

// A tunnel already up at start-up counts as a running attempt without an event, so that its drop is reported.
TEST_F(StatusTest, ATunnelUpAtStartUpIsARunningAttempt) {
    coreStatusAtStart_ = VpnConnectionStatus::connected;
    auto& manager = make();
    EXPECT_EQ(manager.connectionTracker().state(), analytics::ConnectionTracker::AttemptState::started);
    EXPECT_THAT(events(), ::testing::IsEmpty());
    manager.connectionTracker().dropped();
    EXPECT_THAT(events(), ElementsAre("Connection dropped"));
}

// The core learns of the tunnel only after creation (the IKEv2 profile's first load, the helper's answer):
// its first report before any request is the start-up tunnel all the same, and its end is a drop.
TEST_F(StatusTest, ATunnelReportedUpBeforeAnyRequestIsTheStartUpAttempt) {
    auto& manager = make();
    EXPECT_EQ(manager.connectionTracker().state(), analytics::ConnectionTracker::AttemptState::finished);
    core_->report(VpnConnectionStatus::connected);
    EXPECT_EQ(manager.connectionTracker().state(), analytics::ConnectionTracker::AttemptState::started);
    EXPECT_TRUE(manager.isCurrentlyConnected());
    core_->report(VpnConnectionStatus::disconnected);
    EXPECT_THAT(events(), Contains("Connection dropped"));
    EXPECT_EQ(manager.connectionTracker().state(), analytics::ConnectionTracker::AttemptState::finished);

    // After a request, a tunnel coming up by itself is no start-up tunnel.
    auto& later = make();
    later.stopVpn(nullptr);
    core_->report(VpnConnectionStatus::connected);
    EXPECT_EQ(later.connectionTracker().state(), analytics::ConnectionTracker::AttemptState::finished);
}

// The helper's answer about its tunnel reaches the core on the main queue, unless a request came first.
TEST_F(StatusTest, TheHelpersTunnelIsFollowedUntilTheFirstRequest) {
    struct Row {
        const char* name;
        bool requestFirst;
        std::optional<std::string> answer;
        std::vector<std::string> followed;
    };
    for (const Row& row : std::vector<Row>{{"answer", false, "connected", {"connected"}},
                                           {"request first", true, "connected", {}},
                                           {"no helper", false, std::nullopt, {}}}) {
        SCOPED_TRACE(row.name);
        helper_->tunnelStatusAnswer = nullptr;
        auto& manager = make();
        ASSERT_TRUE(helper_->tunnelStatusAnswer) << "asked at creation";
        if (row.requestFirst)
            manager.connect(locationServer("198.51.100.9"), ConnectionInitiator::user, nullptr);
        helper_->tunnelStatusAnswer(row.answer);
        EXPECT_TRUE(core_->followed.empty());
        loop_.drain();
        EXPECT_EQ(core_->followed, row.followed);
    }
}

// A switch's start can reach a helper that is ending; it refuses it and ends the connection. The start goes
// to the helper started next, once one answers without a tunnel of its own; a start the helper took up is not
// sent twice, and with no helper answering at all the start fails instead of leaving the attempt waiting.
TEST_F(StatusTest, AStartTheEndingHelperRefusedGoesToTheNextOne) {
    auto& manager = make();
    helper_->tunnelStatusAnswer(std::nullopt);  // the start-up question
    loop_.drain();
    ASSERT_TRUE(helper_->connectionLost);

    manager.connect(locationServer("198.51.100.9", api::APIProtocol::wireguard), ConnectionInitiator::user,
                    nullptr);
    manager.startVpn("settings");
    helper_->connectionLost();
    helper_->connectionLost();  // the question's own connection ending as well asks only once
    ASSERT_TRUE(helper_->tunnelStatusAnswer);
    std::exchange(helper_->tunnelStatusAnswer, nullptr)(std::nullopt);  // none answers yet
    loop_.drain();
    EXPECT_FALSE(helper_->tunnelStatusAnswer);
    loop_.advance(1s);
    ASSERT_TRUE(helper_->tunnelStatusAnswer) << "asked again a second later";
    std::exchange(helper_->tunnelStatusAnswer, nullptr)("disconnected");
    loop_.drain();
    EXPECT_THAT(helper_->started, ElementsAre("settings", "settings"));

    // Taken up: a later end of the connection sends nothing again.
    manager.vpnStarting();
    helper_->connectionLost();
    loop_.drain();
    EXPECT_FALSE(helper_->tunnelStatusAnswer);
    EXPECT_EQ(helper_->started.size(), 2u);

    // No helper answers at all: the start fails.
    manager.startVpn("other");
    helper_->connectionLost();
    for (int i = 0; i < 20 && helper_->tunnelStatusAnswer; ++i) {
        std::exchange(helper_->tunnelStatusAnswer, nullptr)(std::nullopt);
        loop_.drain();
        loop_.advance(1s);
    }
    EXPECT_FALSE(helper_->tunnelStatusAnswer);
    EXPECT_EQ(helper_->started.size(), 3u);
    EXPECT_TRUE(log_.contains("the tunnel's start is lost"));
}

TEST_F(StatusTest, ConnectedRequestAndItsCompletion) {
    test::CompletionLog completion;
    settings_->setSavedStartupApplication(SavedApplication{"Editor", "org.example.editor", {}});
    analytics_.defaults->set("autoAppLaunch", true);
    auto& manager = connectedSingle(completion);
    EXPECT_THAT(completion.calls, ElementsAre(std::nullopt));
    EXPECT_EQ(manager.initiatedBy(), ConnectionInitiator::none);
    EXPECT_TRUE(manager.isCurrentlyConnected());
    EXPECT_EQ(shell_.icons.back(), StatusIconState::connected);
    EXPECT_THAT(shell_.banners, ElementsAre(BannerZone::afterConnect));
    EXPECT_THAT(shell_.launched, ElementsAre("org.example.editor"));
    EXPECT_EQ(shell_.hasConnectionIssue, false);
    EXPECT_THAT(events(), Contains("Connection established"));
    EXPECT_EQ(settings_->lastUsedProtocol(), "ipsec");
    EXPECT_EQ(settings_->connectedLocationId(), locationServer("198.51.100.9")->server->cacheId());
    EXPECT_EQ(posts_.count("vpnStatusDidChange"), 2);  // connecting and connected

    // A repeated status only logs.
    posts_.names.clear();
    core_->report(VpnConnectionStatus::connected);
    EXPECT_TRUE(posts_.names.empty());
    EXPECT_TRUE(log_.contains("Status change: VPN: change discaded: connected"));

    // Reasserting counts as connected and runs no handler.
    core_->report(VpnConnectionStatus::reasserting);
    EXPECT_EQ(manager.uiState(), ConnectionState::connected);
    EXPECT_EQ(posts_.count("VPN.statusChanged"), 1);
    EXPECT_EQ(posts_.count("vpnStatusDidChange"), 0);

    // The tunnel comes back by itself: the icon shows the reconnection, and the completion is called again.
    core_->report(VpnConnectionStatus::connecting);
    EXPECT_EQ(shell_.icons.back(), StatusIconState::connectedError);
    core_->report(VpnConnectionStatus::connected);
    EXPECT_THAT(completion.calls, ElementsAre(std::nullopt, std::nullopt));
    EXPECT_THAT(events(), Contains("Connection automatically reestablished"));
}

// The after-connect banner ("You are protected") goes when the connected state ends, whatever ends it; the
// after-disconnect banner goes when a tunnel is up again.
TEST_F(StatusTest, BannersCloseWhenTheStateTheyWereShownForEnds) {
    struct Row {
        const char* name;
        std::vector<VpnConnectionStatus> reports;  // after a connected single-server request
        std::vector<BannerZone> closed;
    };
    using S = VpnConnectionStatus;
    for (const Row& row : std::vector<Row>{
             {"dead tunnel", {S::dead}, {BannerZone::afterConnect}},
             {"dropped", {S::disconnected}, {BannerZone::afterConnect}},
             {"reconnecting by itself",
              {S::connecting, S::connected},
              {BannerZone::afterConnect, BannerZone::afterDisconnect}},
             {"reasserting stays connected", {S::reasserting}, {}},
             {"revived after dead",
              {S::dead, S::connected},
              {BannerZone::afterConnect, BannerZone::afterDisconnect}},
         }) {
        SCOPED_TRACE(row.name);
        test::CompletionLog completion;
        connectedSingle(completion);
        shell_.closedBanners.clear();
        for (const auto status : row.reports) core_->report(status);
        EXPECT_EQ(shell_.closedBanners, row.closed);
    }
}

TEST_F(StatusTest, ConnectedSingleServerDrops) {
    test::CompletionLog completion;
    auto& manager = connectedSingle(completion);
    core_->report(VpnConnectionStatus::disconnected);
    EXPECT_THAT(events(), Contains("Connection dropped"));
    EXPECT_THAT(completion.calls, ElementsAre(std::nullopt, ErrorKind::reconnectFailed));
    EXPECT_THAT(serviceQuality_, ElementsAre(ErrorKind::reconnectFailed));
    EXPECT_EQ(shell_.icons.back(), StatusIconState::connectedError);
    EXPECT_TRUE(manager.userWantsToBeDisconnected());
    EXPECT_FALSE(manager.isCurrentlyConnected());
    EXPECT_EQ(core_->connects.size(), 1u) << "no further attempt";
    EXPECT_FALSE(settings_->connectedLocationId());
}

TEST_F(StatusTest, UserStop) {
    for (const bool onDemand : {false, true}) {
        SCOPED_TRACE(onDemand ? "on-demand rule on" : "on-demand rule off");
        test::CompletionLog completion;
        analytics_.channel->names.clear();
        shell_.banners.clear();
        serviceQuality_.clear();
        auto& manager = connectedSingle(completion);
        core_->onDemand = onDemand;
        bool stopped = false;
        manager.stopVpn([&](std::optional<vpncore::ConnectionError> error) { stopped = !error; });
        EXPECT_TRUE(stopped);
        EXPECT_EQ(core_->disconnects, 1);
        posts_.names.clear();
        core_->report(VpnConnectionStatus::disconnecting);
        core_->report(VpnConnectionStatus::disconnected);
        EXPECT_THAT(shell_.banners, ElementsAre(BannerZone::afterConnect, BannerZone::afterDisconnect));
        EXPECT_THAT(events(), Contains("Connection terminated"));
        EXPECT_EQ(shell_.icons.back(), StatusIconState::normal);
        EXPECT_EQ(posts_.count("vpnStatusDidChange"), 1);
        EXPECT_TRUE(serviceQuality_.empty()) << "a user stop is no failed reconnection";
        EXPECT_THAT(completion.calls, ElementsAre(std::nullopt));
        EXPECT_FALSE(manager.killswitchActive());
    }
}

TEST_F(StatusTest, DisconnectDropsThePendingCompletion) {
    test::CompletionLog completion;
    auto& manager = make();
    manager.connect(locationServer("198.51.100.9"), ConnectionInitiator::user, completion.callback());
    core_->startSucceeds();
    manager.disconnect(nullptr);
    core_->report(VpnConnectionStatus::connecting);
    core_->report(VpnConnectionStatus::connected);
    EXPECT_TRUE(completion.calls.empty());
}

TEST_F(StatusTest, DeadTunnelRaisesTheKillSwitch) {
    auto& manager = make();
    posts_.names.clear();
    core_->report(VpnConnectionStatus::dead);
    EXPECT_TRUE(manager.killswitchActive());
    EXPECT_EQ(posts_.count("UI.updateNecesaey"), 1);
}

TEST_F(StatusTest, EndOfInitialisation) {
    auto& manager = make();
    manager.didFinishInitializing();
    EXPECT_EQ(posts_.count("vpnDidFinishInitializing"), 1);
    EXPECT_THAT(shell_.icons, ElementsAre(StatusIconState::normal));
    EXPECT_EQ(shell_.initialized, 1);
}

TEST_F(StatusTest, HelperForwarding) {
    auto& manager = make();
    manager.connect(locationServer("198.51.100.9"), ConnectionInitiator::user, nullptr);
    manager.startVpn(R"({"interfaceName":"utun4"})");
    manager.stopVpn();
    EXPECT_THAT(helper_->started, ElementsAre(R"({"interfaceName":"utun4"})"));
    EXPECT_EQ(helper_->stops, 1);
    manager.vpnTunnelKilled();
    EXPECT_EQ(core_->disconnects, 1);
    EXPECT_TRUE(manager.userWantsToBeDisconnected());
    // A start that comes after the user's stop (a key registration answered late) never reaches the helper.
    manager.startVpn(R"({"interfaceName":"utun5"})");
    EXPECT_THAT(helper_->started, ElementsAre(R"({"interfaceName":"utun4"})"));
}

}  // namespace
}  // namespace hv::connection
