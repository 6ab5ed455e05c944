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

// A fall-over as the screens see it: whatever order a candidate's failed start and its tunnel's end come in,
// each failed candidate is tried once, the status read on every post stays "connecting" until the list has
// run out, and the end of the list (kill switch, log, tracker) happens once.
TEST_F(ProbingTest, AFallOverReadsAsConnectingAndItsListEndsOnce) {
    enum class Last { completionThenStatus, statusThenCompletion, completionOnly };
    for (const Last last : {Last::completionThenStatus, Last::statusThenCompletion, Last::completionOnly}) {
        SCOPED_TRACE(static_cast<int>(last));
        probes_.clear();
        helper_->killSwitch.clear();
        analytics_.channel->names.clear();
        auto& manager = make();
        manager.connectionTracker().attempt(analytics::ConnectionType::automatic,
                                            analytics::ConnectionSource::mainConnectButton);
        std::vector<VpnConnectionStatus> seen;
        const auto token =
            center_.addObserver("", [&](const Notification&) { seen.push_back(manager.vpnStatus()); });
        manager.connect(three(), nullptr, ConnectionInitiator::user, nullptr);
        probe("198.51.100.1", api::APIProtocol::ikev2)->answer(5ms);
        loop_.drain();

        // The first candidate reaches its tunnel; its failed start comes before the tunnel's end.
        core_->report(VpnConnectionStatus::connecting);
        core_->startFails();
        core_->report(VpnConnectionStatus::disconnecting);
        core_->report(VpnConnectionStatus::disconnected);
        ASSERT_EQ(core_->connects.size(), 2u);
        // The second one: its tunnel's end first, then its failed start.
        core_->report(VpnConnectionStatus::connecting);
        core_->report(VpnConnectionStatus::disconnected);
        core_->connects[1].completion(false, vpncore::ConnectionError(ErrorKind::tunnelStartFailed,
                                                                      vpncore::VPNProtocol::ikev2, 2, ""));
        ASSERT_EQ(core_->connects.size(), 3u);
        EXPECT_THAT(seen, ::testing::Each(VpnConnectionStatus::connecting));
        EXPECT_EQ(manager.uiState(), ConnectionState::connecting);

        // The last candidate.
        const auto lineCount = [&](const std::string& text) {
            const auto lines = log_.lines();
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            });
        };
        switch (last) {
            case Last::completionThenStatus:
                core_->report(VpnConnectionStatus::connecting);
                core_->startFails();
                EXPECT_EQ(manager.vpnStatus(), VpnConnectionStatus::connecting) << "its tunnel's end follows";
                core_->report(VpnConnectionStatus::disconnected);
                break;
            case Last::statusThenCompletion:
                core_->report(VpnConnectionStatus::connecting);
                core_->report(VpnConnectionStatus::disconnected);
                core_->startFails();
                break;
            case Last::completionOnly:
                core_->startFails();
                break;
        }
        EXPECT_EQ(core_->connects.size(), 3u);
        EXPECT_EQ(manager.vpnStatus(), VpnConnectionStatus::disconnected);
        EXPECT_EQ(manager.uiState(), ConnectionState::disconnected);
        EXPECT_TRUE(manager.killswitchActive());
        EXPECT_EQ(lineCount("VPN connection: End of server list reached."), 1);
        EXPECT_EQ(lineCount("Killswitch is on"), 1);
        ASSERT_EQ(helper_->killSwitch.size(), 1u);
        EXPECT_TRUE(helper_->killSwitch[0].first);
        const auto sent = events();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "Connection failed"), 1);
        // Observers read "connecting" until the request has ended, then "disconnected" only.
        const auto end = std::find_if(seen.begin(), seen.end(),
                                      [](auto status) { return status != VpnConnectionStatus::connecting; });
        ASSERT_NE(end, seen.end());
        EXPECT_TRUE(std::all_of(end, seen.end(),
                                [](auto status) { return status == VpnConnectionStatus::disconnected; }));
        // Nothing moves later either.
        loop_.advance(20s);
        EXPECT_EQ(core_->connects.size(), 3u);
        EXPECT_EQ(lineCount("VPN connection: End of server list reached."), 1);
        log_.clear();
    }
}

// A failed start both completes the connect with its error and reports the tunnel's end, in either order:
// the list moves on once, and the later report of the given-up candidate moves nothing.
TEST_F(ProbingTest, AFailedCandidateMovesTheListOnOnce) {
    for (const bool completionFirst : {true, false}) {
        SCOPED_TRACE(completionFirst ? "completion first" : "status first");
        probes_.clear();
        auto& manager = make();
        manager.connect(three(), nullptr, ConnectionInitiator::user, nullptr);
        probe("198.51.100.1", api::APIProtocol::ikev2)->answer(5ms);
        loop_.drain();
        // The first candidate's own completion, also once the next candidate is under way.
        const auto firstFails = [&] {
            core_->connects.front().completion(
                false, vpncore::ConnectionError(ErrorKind::tunnelStartFailed, vpncore::VPNProtocol::wireguard,
                                                1, "refused"));
        };
        core_->report(VpnConnectionStatus::connecting);
        if (completionFirst) {
            firstFails();
            core_->report(VpnConnectionStatus::disconnected);
        } else {
            core_->report(VpnConnectionStatus::disconnected);
            firstFails();
        }
        EXPECT_THAT(core_->connectedIps(), ElementsAre("198.51.100.1", "198.51.100.2"));
        // The second candidate's start tears the first tunnel down: that end moves nothing either.
        core_->report(VpnConnectionStatus::disconnecting);
        core_->report(VpnConnectionStatus::disconnected);
        EXPECT_EQ(core_->connects.size(), 2u);
        EXPECT_FALSE(manager.killswitchActive());
    }
}

// Only a server's failure is worth another server; this machine's failures end the request with their error.
TEST_F(ProbingTest, AFailureNoServerCanMendEndsTheRequestAtOnce) {
    struct Row {
        ErrorKind kind;
        bool fallsOver;
    };
    for (const auto& row :
         {Row{ErrorKind::vpnManagerUnavailable, false}, Row{ErrorKind::keychainAccessFailed, false},
          Row{ErrorKind::helperNotInstalled, false}, Row{ErrorKind::noApiToken, false},
          Row{ErrorKind::tunnelStartFailed, true}, Row{ErrorKind::addKeyFailed, true},
          Row{ErrorKind::addKeyResponseParseError, true}}) {
        SCOPED_TRACE(std::string(vpncore::rawValue(row.kind)));
        serviceQuality_.clear();
        probes_.clear();
        auto& manager = make();
        test::CompletionLog completion;
        manager.connect(three(), nullptr, ConnectionInitiator::user, completion.callback());
        probe("198.51.100.1", api::APIProtocol::ikev2)->answer(5ms);
        loop_.drain();
        core_->startFails(row.kind);
        if (row.fallsOver) {
            EXPECT_EQ(core_->connects.size(), 2u);
            EXPECT_TRUE(completion.calls.empty());
            continue;
        }
        EXPECT_EQ(core_->connects.size(), 1u);
        EXPECT_THAT(completion.calls, ElementsAre(row.kind));
        EXPECT_THAT(serviceQuality_, ElementsAre(row.kind));
        EXPECT_TRUE(manager.servers().empty());
        // The tunnel's later end neither tries another server nor raises the kill switch.
        core_->report(VpnConnectionStatus::connecting);
        core_->report(VpnConnectionStatus::disconnected);
        EXPECT_EQ(core_->connects.size(), 1u);
        EXPECT_FALSE(manager.killswitchActive());
        EXPECT_EQ(completion.calls.size(), 1u);
    }
}

// The helper blocks traffic while the flag is up, letting the request's servers through, and lifts the block
// when the flag goes down.
TEST_F(ProbingTest, TheKillSwitchBlocksWhileItsFlagIsUp) {
    auto& manager = make();
    const auto servers = three();
    manager.connect(servers, nullptr, ConnectionInitiator::user, nullptr);
    loop_.advance(4s);
    for (int i = 0; i < 3; ++i) core_->startFails();
    ASSERT_TRUE(manager.killswitchActive());
    using Call = std::pair<bool, std::vector<std::string>>;
    EXPECT_THAT(helper_->killSwitch,
                ElementsAre(Call{true, {"198.51.100.1", "198.51.100.2", "198.51.100.3"}}));
    // A new request while blocked: its servers become reachable; "Unblock connection" lifts the block.
    manager.connect({locationServer("198.51.100.7")}, nullptr, ConnectionInitiator::user, nullptr);
    manager.disconnect(nullptr);
    EXPECT_THAT(helper_->killSwitch, ElementsAre(Call{true, {"198.51.100.1", "198.51.100.2", "198.51.100.3"}},
                                                 Call{true, {"198.51.100.7"}}, Call{false, {}}));
    manager.disconnect(nullptr);
    EXPECT_EQ(helper_->killSwitch.size(), 3u) << "only changes reach the helper";

    // A dead tunnel blocks with its server reachable; the revived tunnel lifts the block.
    manager.connect(locationServer("198.51.100.8"), ConnectionInitiator::user, nullptr);
    core_->startSucceeds();
    core_->report(VpnConnectionStatus::connecting);
    core_->report(VpnConnectionStatus::connected);
    core_->report(VpnConnectionStatus::dead);
    core_->report(VpnConnectionStatus::connected);
    EXPECT_THAT(std::vector<Call>(helper_->killSwitch.begin() + 3, helper_->killSwitch.end()),
                ElementsAre(Call{true, {"198.51.100.8"}}, Call{false, {}}));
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

// The tunnel of an earlier request ends while a location's request still waits for its probes: that end is
// not one of this request's candidates, so it starts nothing early, and the late probe answer starts the one
// candidate without running out of the list (no kill switch while it connects).
TEST_F(ProbingTest, AnEarlierTunnelsEndDoesNotMoveAProbingRequestOn) {
    struct Row {
        const char* name;
        std::function<void(ConnectionManager&)> beforeTheRequest;
        std::vector<VpnConnectionStatus> earlierTunnelEnds;
    };
    const Row rows[] = {
        {"the connected tunnel drops",
         [](ConnectionManager&) {},
         {VpnConnectionStatus::disconnecting, VpnConnectionStatus::disconnected}},
        {"the tunnel reasserts, then drops",
         [](ConnectionManager&) {},
         {VpnConnectionStatus::reasserting, VpnConnectionStatus::disconnected}},
        // The application's connect road stops the previous tunnel first; the stop completes while the tunnel
        // still goes down.
        {"stopped, its end reported after the request",
         [this](ConnectionManager& m) {
             core_->report(VpnConnectionStatus::disconnecting);
             m.disconnect(nullptr);
         },
         {VpnConnectionStatus::disconnected}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        probes_.clear();
        helper_->killSwitch.clear();
        auto& manager = make();
        manager.connect(locationServer("198.51.100.9"), ConnectionInitiator::user, nullptr);
        core_->startSucceeds();
        core_->report(VpnConnectionStatus::connecting);
        core_->report(VpnConnectionStatus::connected);
        row.beforeTheRequest(manager);

        test::CompletionLog completion;
        manager.connect({locationServer("198.51.100.1")}, nullptr, ConnectionInitiator::user,
                        completion.callback());
        for (const auto status : row.earlierTunnelEnds) core_->report(status);
        loop_.drain();
        EXPECT_EQ(core_->connects.size(), 1u) << "no candidate before a probe answers";

        probe("198.51.100.1", api::APIProtocol::ikev2)->answer(20ms);
        loop_.drain();
        EXPECT_THAT(core_->connectedIps(), ElementsAre("198.51.100.9", "198.51.100.1"));
        EXPECT_FALSE(manager.killswitchActive());
        EXPECT_FALSE(log_.contains("VPN connection: End of server list reached."));
        core_->startSucceeds();
        core_->report(VpnConnectionStatus::connecting);
        core_->report(VpnConnectionStatus::connected);
        EXPECT_THAT(completion.calls, ElementsAre(std::nullopt));
        EXPECT_TRUE(helper_->killSwitch.empty()) << "the kill switch never went up";
        log_.clear();
    }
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
