// Multi-server requests: the shuffle, the probes, the order of attempts by measured round trip, fall-over,
// and how a request ends when no probe answers or there is nothing to try.
#include <gmock/gmock.h>

#include "connection/manager/ManagerFixture.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using test::locationServer;
using ::testing::ElementsAre;
using vpncore::ErrorKind;
using vpncore::VpnConnectionStatus;

class ProbingTest : public test::ManagerTest {
  protected:
    std::vector<std::shared_ptr<LocationServer>> three() {
        return {locationServer("198.51.100.1", api::APIProtocol::ikev2, "443"),
                locationServer("198.51.100.2"),
                locationServer("198.51.100.3", api::APIProtocol::ikev2, "1194")};
    }
    std::vector<std::string> ikeProbeOrder() const {
        std::vector<std::string> ips;
        for (const auto& p : probes_) {
            if (p->vpnProtocol() == api::APIProtocol::ikev2) ips.push_back(p->ip);
        }
        return ips;
    }
};

TEST_F(ProbingTest, ShuffleAndProbes) {
    auto& manager = make();
    draws_ = {2, 0};  // i=0 swaps with 2; i=1 stays
    test::CompletionLog completion;
    manager.connect(three(), nullptr, ConnectionInitiator::user, completion.callback());
    EXPECT_THAT(bounds_, ElementsAre(3u, 2u));
    EXPECT_THAT(ikeProbeOrder(), ElementsAre("198.51.100.3", "198.51.100.2", "198.51.100.1"));
    // A TCP probe only where an openvpn_tcp port parses; on that port.
    ASSERT_TRUE(probe("198.51.100.1", api::APIProtocol::openvpn_tcp));
    EXPECT_EQ(probe("198.51.100.1", api::APIProtocol::openvpn_tcp)->sentPort, 443);
    EXPECT_EQ(probe("198.51.100.3", api::APIProtocol::openvpn_tcp)->sentPort, 1194);
    EXPECT_FALSE(probe("198.51.100.2", api::APIProtocol::openvpn_tcp));
    EXPECT_EQ(probe("198.51.100.2", api::APIProtocol::ikev2)->sentPort, 500);
    EXPECT_EQ(manager.pings().size(), 5u);
    EXPECT_TRUE(core_->connects.empty()) << "nothing starts before an answer";
}

TEST_F(ProbingTest, AttemptsFollowTheRoundTripAndFallOver) {
    auto& manager = make();
    manager.connectionTracker().attempt(analytics::ConnectionType::automatic,
                                        analytics::ConnectionSource::mainConnectButton);
    test::CompletionLog completion;
    manager.connect(three(), nullptr, ConnectionInitiator::user, completion.callback());
    // .2 answers first but slowly; .3 answers right after, faster; .1 never does.
    probe("198.51.100.2", api::APIProtocol::ikev2)->answer(180ms);
    probe("198.51.100.3", api::APIProtocol::ikev2)->answer(25ms);
    EXPECT_TRUE(core_->connects.empty()) << "the first answer queues the attempt";
    loop_.drain();
    ASSERT_THAT(core_->connectedIps(), ElementsAre("198.51.100.3"))
        << "both answers count by the time it runs";
    // Back-to-back answers start one attempt only.
    loop_.advance(1s);
    EXPECT_EQ(core_->connects.size(), 1u);

    core_->startFails();
    EXPECT_THAT(core_->connectedIps(), ElementsAre("198.51.100.3", "198.51.100.2"));
    // The second candidate drops while connecting: the next one is tried at once.
    core_->startSucceeds();
    core_->report(VpnConnectionStatus::connecting);
    core_->report(VpnConnectionStatus::disconnected);
    EXPECT_THAT(core_->connectedIps(), ElementsAre("198.51.100.3", "198.51.100.2", "198.51.100.1"));
    core_->startSucceeds();
    core_->report(VpnConnectionStatus::connecting);
    posts_.names.clear();
    // 15 s later the deferred part finds an attempt under way and does nothing.
    loop_.advance(15s);
    EXPECT_EQ(posts_.count("vpnStatusDidChange"), 0);
    EXPECT_THAT(events(), ::testing::Not(::testing::Contains("Connection failed")));

    // The last candidate fails too: the tracker records the failure once, the kill switch goes up and the
    // completion is not called.
    core_->report(VpnConnectionStatus::disconnected);
    EXPECT_TRUE(manager.killswitchActive());
    EXPECT_TRUE(log_.contains("VPN connection: End of server list reached."));
    const auto sent = events();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Connection failed"), 1);
    EXPECT_EQ(posts_.count("vpnStatusDidChange"), 1);
    EXPECT_TRUE(completion.calls.empty());
    EXPECT_EQ(manager.servers().size(), 0u);
}

TEST_F(ProbingTest, PreflightEventOnceEveryProbeReported) {
    auto& manager = make();
    manager.connect(three(), nullptr, ConnectionInitiator::user, nullptr);
    for (const auto& p : std::vector<std::shared_ptr<test::ScriptedPing>>(probes_)) p->answer(10ms);
    loop_.drain();
    EXPECT_TRUE(manager.pings().empty());
    EXPECT_THAT(events(), ElementsAre("ConnectionAttempt PreflightProtocolCheck"));
    EXPECT_TRUE(log_.contains("Preflight Ping test (true, true)"));
}

TEST_F(ProbingTest, NoAnswerTriesTheCandidatesAfterTheLastDeadline) {
    auto& manager = make();
    manager.connect(three(), nullptr, ConnectionInitiator::user, nullptr);
    loop_.advance(3500ms);
    EXPECT_TRUE(core_->connects.empty());
    loop_.advance(200ms);  // every probe's deadline (3.6 s) has passed
    EXPECT_THAT(core_->connectedIps(), ElementsAre("198.51.100.1"));
    EXPECT_THAT(events(), ::testing::IsEmpty()) << "unanswered IKEv2 probes keep the preflight event back";
    core_->startFails();
    core_->startFails();
    EXPECT_THAT(core_->connectedIps(), ElementsAre("198.51.100.1", "198.51.100.2", "198.51.100.3"));
    core_->startFails();
    EXPECT_TRUE(manager.killswitchActive());
}

TEST_F(ProbingTest, EmptyListFailsAtOnce) {
    auto& manager = make();
    test::CompletionLog completion;
    manager.connect({}, nullptr, ConnectionInitiator::user, completion.callback());
    EXPECT_THAT(completion.calls, ElementsAre(ErrorKind::noServerToConnect));
    EXPECT_THAT(serviceQuality_, ElementsAre(ErrorKind::noServerToConnect));
    EXPECT_TRUE(probes_.empty());
}

TEST_F(ProbingTest, AnswersOfAReplacedOrStoppedRequestStartNothing) {
    auto& manager = make();
    manager.connect({locationServer("198.51.100.1")}, nullptr, ConnectionInitiator::user, nullptr);
    const auto first = probe("198.51.100.1", api::APIProtocol::ikev2);
    manager.connect({locationServer("198.51.100.2")}, nullptr, ConnectionInitiator::user, nullptr);
    first->answer(5ms);
    loop_.drain();
    EXPECT_TRUE(core_->connects.empty()) << "the older request's probe was stopped";
    EXPECT_FALSE(first->isWaiting());

    manager.disconnect(nullptr);
    probe("198.51.100.2", api::APIProtocol::ikev2)->answer(5ms);
    loop_.advance(5s);
    EXPECT_TRUE(core_->connects.empty()) << "a stop ends the probing request";
}

TEST_F(ProbingTest, DisconnectWhileAStartIsPendingTriesNoOtherCandidate) {
    auto& manager = make();
    manager.connect(three(), nullptr, ConnectionInitiator::user, nullptr);
    probe("198.51.100.1", api::APIProtocol::ikev2)->answer(5ms);
    loop_.drain();
    ASSERT_EQ(core_->connects.size(), 1u);
    manager.disconnect(nullptr);
    core_->startFails();
    EXPECT_EQ(core_->connects.size(), 1u);
}

}  // namespace
}  // namespace hv::connection
