// The user's stop, or a newer request, wins over a connect in progress: what resumes for the retired request
// ends quietly, and every attempt ends in a state the connect switch can leave.
#include <gmock/gmock.h>

#include "connection/manager/RealCoreFixture.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using test::locationServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using vpncore::ErrorKind;
using vpncore::VpnConnectionStatus;

class StopWinsTest : public test::ManagerTest {};

// The core ends a single-server request the user stopped, or a newer request replaced: no "connection failed"
// for the user, no failure on the service-quality channel, and the newer request's completion stays its own.
TEST_F(StopWinsTest, ARetiredSingleServerRequestEndsQuietly) {
    struct Row {
        const char* name;
        std::function<void(ConnectionManager&, test::CompletionLog&)> retire;
    };
    const Row rows[] = {
        {"stopped by the user", [](ConnectionManager& m, test::CompletionLog&) { m.disconnect(nullptr); }},
        {"replaced by a newer request",
         [](ConnectionManager& m, test::CompletionLog& newer) {
             m.connect(locationServer("198.51.100.20"), ConnectionInitiator::user, newer.callback());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::CompletionLog first;
        test::CompletionLog newer;
        serviceQuality_.clear();
        auto& manager = make();
        manager.connect(locationServer("198.51.100.9"), ConnectionInitiator::user, first.callback());
        row.retire(manager, newer);
        core_->connects.front().completion(
            false, vpncore::ConnectionError(ErrorKind::generic, vpncore::VPNProtocol::ikev2, 9, "ended"));
        EXPECT_THAT(first.calls, IsEmpty());
        EXPECT_THAT(serviceQuality_, IsEmpty());
        EXPECT_FALSE(log_.contains(
            vpncore::ConnectionError(ErrorKind::generic, vpncore::VPNProtocol::ikev2, std::nullopt, "")
                .localizedMessage()));
        // A late success of the retired request does not make its completion the one a connect calls.
        core_->connects.front().completion(true, std::nullopt);
        core_->report(VpnConnectionStatus::connecting);
        core_->report(VpnConnectionStatus::connected);
        EXPECT_THAT(first.calls, IsEmpty());
        EXPECT_THAT(newer.calls, IsEmpty());
    }
}

// A location's request replaced by a single server's whose start fails: a tunnel that comes up and drops
// later (the core's on-demand) belongs to neither request, and the replaced one is told nothing of it.
TEST_F(StopWinsTest, ALocationRequestReplacedByASingleServerIsToldNothingLater) {
    test::CompletionLog location;
    test::CompletionLog single;
    auto& manager = make();
    manager.connect({locationServer("198.51.100.1")}, nullptr, ConnectionInitiator::user,
                    location.callback());
    manager.connect(locationServer("198.51.100.9"), ConnectionInitiator::user, single.callback());
    ASSERT_EQ(core_->connects.size(), 1u);
    core_->startFails(ErrorKind::generic);
    EXPECT_THAT(single.calls, ElementsAre(std::optional(ErrorKind::generic)));
    core_->report(VpnConnectionStatus::connecting);
    core_->report(VpnConnectionStatus::connected);
    core_->report(VpnConnectionStatus::disconnected);
    loop_.advance(10s);
    EXPECT_THAT(location.calls, IsEmpty());
    EXPECT_THAT(single.calls, ElementsAre(std::optional(ErrorKind::generic)));
}

// A location's candidate reads as connecting and its end is held for the fall-over when a newer location
// request replaces it; a single server's request then fails before any tunnel: the attempt ends at
// disconnected, where the switch can act again.
TEST_F(StopWinsTest, ASingleServerRequestThatFailsLeavesNoEarlierConnectingShown) {
    test::CompletionLog single;
    auto& manager = make();
    manager.connect({locationServer("198.51.100.1")}, nullptr, ConnectionInitiator::user, nullptr);
    probe("198.51.100.1", api::APIProtocol::ikev2)->answer(20ms);
    loop_.drain();
    ASSERT_EQ(core_->connects.size(), 1u);
    core_->report(VpnConnectionStatus::connecting);
    manager.connect({locationServer("198.51.100.2")}, nullptr, ConnectionInitiator::user, nullptr);
    core_->report(VpnConnectionStatus::disconnected);
    ASSERT_EQ(manager.vpnStatus(), VpnConnectionStatus::connecting);
    manager.connect(locationServer("198.51.100.9"), ConnectionInitiator::user, single.callback());
    core_->startFails(ErrorKind::generic);
    EXPECT_THAT(single.calls, ElementsAre(std::optional(ErrorKind::generic)));
    EXPECT_EQ(manager.vpnStatus(), VpnConnectionStatus::disconnected);
    EXPECT_EQ(manager.uiState(), ConnectionState::disconnected);
}

// The user stops while the fall-over holds a candidate's end back (the attempt reads as connecting): with the
// tunnel down, the stop ends at disconnected instead of leaving the switch spinning.
TEST_F(StopWinsTest, AStopDuringAFallOverEndsDisconnected) {
    auto& manager = make();
    manager.connect({locationServer("198.51.100.1"), locationServer("198.51.100.2")}, nullptr,
                    ConnectionInitiator::user, nullptr);
    probe("198.51.100.1", api::APIProtocol::ikev2)->answer(20ms);
    loop_.drain();
    ASSERT_EQ(core_->connects.size(), 1u);
    core_->report(VpnConnectionStatus::connecting);
    core_->report(VpnConnectionStatus::disconnected);  // held: the next candidate is tried
    ASSERT_EQ(manager.vpnStatus(), VpnConnectionStatus::connecting);
    posts_.names.clear();
    manager.disconnect(nullptr);
    EXPECT_EQ(manager.vpnStatus(), VpnConnectionStatus::disconnected);
    EXPECT_EQ(manager.uiState(), ConnectionState::disconnected);
    EXPECT_EQ(posts_.count("vpnStatusDidChange"), 1);
}

// IKEv2 attempts that end before their tunnel is up, with the real core: the manager reaches disconnected
// (the switch can act again), and a failure is reported as one.
class Ikev2AttemptEndTest : public test::RealCoreManagerTest {
  protected:
    ConnectionManager& start() {
        selectProtocol("ipsec");
        auto& manager = make(std::make_unique<RealVpnCore>(makeCore()));
        bool installed = false;
        dynamic_cast<RealVpnCore&>(manager.vpnConnection())
            .core()
            .loadProfile([&](std::optional<vpncore::ConnectionError> error) { installed = !error; });
        EXPECT_TRUE(loop_.runUntil([&] { return installed; }, 10s));
        return manager;
    }
};

TEST_F(Ikev2AttemptEndTest, StoppedBeforeItIsUp) {
    daemon_->holdInitiate = true;
    auto& manager = start();
    test::CompletionLog completion;
    manager.connectionTracker().attempt(analytics::ConnectionType::automatic,
                                        analytics::ConnectionSource::mainConnectButton);
    manager.connect(locationServer("198.51.100.9"), ConnectionInitiator::user, completion.callback());
    loop_.advance(1s);
    ASSERT_TRUE(loop_.runUntil([&] { return daemon_->count("initiate") == 1; }));
    ASSERT_EQ(manager.vpnStatus(), VpnConnectionStatus::connecting);
    posts_.names.clear();
    bool stopped = false;
    manager.disconnect([&](std::optional<vpncore::ConnectionError> error) { stopped = !error; });
    ASSERT_TRUE(
        loop_.runUntil([&] { return manager.vpnStatus() == VpnConnectionStatus::disconnected; }, 10s));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(manager.vpnStatus(), VpnConnectionStatus::disconnected);
    EXPECT_EQ(manager.uiState(), ConnectionState::disconnected);
    EXPECT_EQ(posts_.count("vpnStatusDidChange"), 1);
    EXPECT_EQ(shell_.icons.back(), StatusIconState::normal);
    EXPECT_THAT(completion.calls, IsEmpty());
    EXPECT_THAT(serviceQuality_, IsEmpty());
    EXPECT_THAT(events(), Not(Contains("Connection failed")));
}

TEST_F(Ikev2AttemptEndTest, RefusedByItsServer) {
    struct Row {
        const char* name;
        bool list;
    };
    for (const Row& row : {Row{"single server", false}, Row{"last server of a list", true}}) {
        SCOPED_TRACE(row.name);
        daemon_->initiateFailure = "peer authentication failed";
        analytics_.channel->names.clear();
        auto& manager = start();
        test::CompletionLog completion;
        manager.connectionTracker().attempt(analytics::ConnectionType::automatic,
                                            analytics::ConnectionSource::mainConnectButton);
        if (row.list) {
            manager.connect({locationServer("198.51.100.9")}, nullptr, ConnectionInitiator::user,
                            completion.callback());
            probe("198.51.100.9", api::APIProtocol::ikev2)->answer(20ms);
        } else {
            manager.connect(locationServer("198.51.100.9"), ConnectionInitiator::user, completion.callback());
        }
        posts_.names.clear();
        const int initiated = daemon_->count("initiate");
        loop_.advance(1s);
        ASSERT_TRUE(loop_.runUntil([&] { return daemon_->count("initiate") == initiated + 1; }, 10s));
        ASSERT_TRUE(
            loop_.runUntil([&] { return manager.vpnStatus() != VpnConnectionStatus::connecting; }, 10s));
        EXPECT_EQ(manager.vpnStatus(), VpnConnectionStatus::disconnected);
        EXPECT_EQ(manager.uiState(), ConnectionState::disconnected);
        EXPECT_THAT(events(), Contains("Connection failed"));
        EXPECT_EQ(posts_.names.back(), "vpnStatusDidChange");
        EXPECT_EQ(manager.killswitchActive(), row.list) << "the list ran out";
        // The system's on-demand rule goes on trying; the user's stop ends that too.
        manager.disconnect(nullptr);
        settle();
        loop_.advance(10s);
        settle();
        EXPECT_EQ(manager.vpnStatus(), VpnConnectionStatus::disconnected);
    }
}

}  // namespace
}  // namespace hv::connection
