// The user stops a connect while its road is waiting, end to end as root: the manager with the real VPN core,
// helper client, helper, wireguard-go and charon, the servers in a namespace of their own behind the router.
// Each row stops (or has the server refuse) at one wait the user can hit: the VPN core's one-second pause
// before a start, a WireGuard key registration whose answer is late, an IKEv2 exchange half done, an IKEv2
// server that refuses the account. Whatever comes late afterwards, the popover ends in a state its switch can
// leave, no tunnel starts, nothing is left on the machine, and nothing leaves the uplink except the probes
// and the key exchange.
#include "faults/FaultsFixture.h"

namespace hv::connection {
namespace {

// Long enough for a tunnel that still started after the stop to be up and to send its handshake.
constexpr auto kAfterStop = 8s;
// A stop, or a refusal, ends in a state the switch can leave within this.
constexpr auto kEndBound = 15s;

class ConnectRacesTest : public FaultsTest {
  protected:
    void TearDown() override {
        popoverToken_.reset();
        killSwitchShownToken_.reset();
        FaultsTest::TearDown();
    }

    // What the popover shows. Its router looks again when told to ("UI.updateNecesaey"), and after the
    // kill-switch screen's unblock: it puts up that screen ("Unable to connect!") while the connection is
    // blocked or dead; otherwise the main screen shows the interface's state as it changes.
    void routerLooks() { blocked_ = manager_->killswitchActive() || manager_->vpnConnection().isDead(); }
    std::string popoverShows() const {
        return blocked_ ? "Unable to connect!" : std::string(description(manager_->uiState()));
    }
    void recordPopover() { watch_->stateShown(popoverShows()); }
    // A screen whose switch (or unblock button) acts: not one the attempt is still busy in.
    bool switchUsable() const {
        const auto state = manager_->uiState();
        return blocked_ || state == ConnectionState::disconnected || state == ConnectionState::connected;
    }

    // The application with the helper, every change of what the popover shows recorded; the machine as it
    // is before the connect; what the machine sends on its uplink counted from here on, except UDP to the
    // server on `ports`.
    void startWatched(const std::shared_ptr<LocationServer>& server, const std::vector<std::string>& ports) {
        watch_->countLeaksOn(uplink_.a, {kServer}, ports);
        startHelperAndManager();
        popoverToken_ =
            center_.addObserver(::hv::VPN::statusChanged, [this](const Notification&) { recordPopover(); });
        killSwitchShownToken_ = center_.addObserver(::hv::UI::updateNecesaey, [this](const Notification&) {
            routerLooks();
            recordPopover();
        });
        selectProtocolOf(*server);
        before_ = machineAtRest();
        resolvBefore_ = resolvConf();
        routerLooks();
        recordPopover();
        watch_->startCounting();
    }

    // The WireGuard server with its probe answered; only the probes may leave the uplink, so a tunnel's
    // handshake counts.
    std::shared_ptr<LocationServer> startWireguard() {
        wireguard_ = std::make_unique<hv::test::WireguardTestServer>(*fixture_, vpn_, pki_);
        port_ = wireguard_->port();
        {
            test::ScopedNetns inside(vpn_);
            probeAnswer_ = std::make_unique<test::UdpResponder>(10ms, kServer, 500);
        }
        auto server = wireguardServer(kServer, port_);
        startWatched(server, {"500"});
        return server;
    }

    // The IKEv2 server, asking for `secret`; null (skipped) without charon.
    std::shared_ptr<LocationServer> startIkev2(const std::string& secret) {
        if (const auto missing = hv::test::Ikev2TestServer::missing(); !missing.empty()) {
            [&] { GTEST_SKIP() << missing; }();
            return nullptr;
        }
        ikeServer_ =
            std::make_unique<hv::test::Ikev2TestServer>(*fixture_, vpn_, pki_, kServer, "token", secret);
        auto server = ikev2Server(kServer, hv::test::Ikev2TestServer::identity);
        startWatched(server, {"500", "4500"});
        return HasFatalFailure() ? nullptr : server;
    }

    // The user's stop, and how long the popover took to show "Disconnected" after it (none: never).
    std::optional<Clock::duration> stopAndWait(Clock::time_point& stopped) {
        stopped = Clock::now();
        manager_->disconnect([this](const std::optional<vpncore::ConnectionError>&) {
            routerLooks();
            recordPopover();
        });
        const bool ended = loop_.runUntil(
            [&] { return popoverShows() == description(ConnectionState::disconnected); }, kEndBound);
        if (!ended) return std::nullopt;
        return Clock::now() - stopped;
    }

    // Nothing of the attempt is left: no tunnel device, route, rule, table or name server, and nothing in
    // the helper's hands.
    void expectNothingLeft() {
        bool restored = false;
        loop_.runUntil(
            [&] {
                restored = machineAtRest() == before_ && !clientHasTable("halvane");
                return restored;
            },
            10s);
        EXPECT_EQ(machineAtRest(), before_);
        EXPECT_EQ(resolvConf(), resolvBefore_);
        EXPECT_FALSE(clientHasTable("halvane")) << fixture_->run(cli_, {"nft", "list", "ruleset"}).out;
        EXPECT_EQ(childNamed(currentHelper(), "wireguard-go"), "") << helper_->output();
    }

    // The request's completion ran at most once, and never as a success.
    void expectNoSuccessReported() {
        EXPECT_LE(completion_.calls.size(), 1u) << logText();
        for (const auto& call : completion_.calls) EXPECT_TRUE(call.has_value()) << "reported as a success";
    }

    // The figures of a row: what the popover showed each second from the request and each change of it, and
    // the times.
    void reportRow(const std::string& row, const std::string& figures, Clock::time_point asked) {
        std::printf(
            "RACE %s: %s, request completions %zu, leaks %ld %s\n  popover each second from the "
            "request: %s\n  its changes: %s\n",
            row.c_str(), figures.c_str(), completion_.calls.size(), watch_->leaks(),
            watch_->leakedFlows().c_str(), watch_->statesEachSecond(asked, Clock::now()).c_str(),
            watch_->changesSince(asked).c_str());
        std::fflush(stdout);
    }

    static std::string secondsText(const std::optional<Clock::duration>& d) {
        return d ? std::to_string(seconds(*d)) + " s" : std::string("never");
    }

    NotificationCenter::Token popoverToken_, killSwitchShownToken_;
    bool blocked_ = false;
};

// The user stops during the VPN core's pause before the tunnel's start (the first start has no previous
// tunnel to wait for, so the pause begins as the manager hands the server to the core): the popover shows
// "Disconnected" at once and keeps it, the key is never registered and no tunnel starts when the pause ends.
TEST_F(ConnectRacesTest, AStopDuringTheCorePauseStartsNoTunnel) {
    const auto server = startWireguard();
    const auto asked = Clock::now();
    connect({server});
    ASSERT_TRUE(loop_.runUntil([&] { return log_.contains("connecting to server: "); }, 30s)) << logText();
    const auto handedOver = Clock::now() - asked;
    Clock::time_point stopped;
    const auto took = stopAndWait(stopped);
    pause(loop_, kAfterStop);

    reportRow("stop during the core's pause",
              "handed to the core " + std::to_string(seconds(handedOver)) +
                  " s after the request, \"Disconnected\" " + secondsText(took) + " after the stop",
              asked);
    ASSERT_TRUE(took) << "still " << popoverShows() << "\n" << logText();
    EXPECT_EQ(manager_->uiState(), ConnectionState::disconnected) << logText();
    EXPECT_FALSE(watch_->firstShown("Connected", stopped)) << "a tunnel came up after the stop\n"
                                                           << logText();
    EXPECT_TRUE(wireguard_->addKey().requests().empty()) << "the key was registered after the stop";
    expectNoSuccessReported();
    EXPECT_EQ(watch_->leaks(), 0) << watch_->leakedFlows();
    expectNothingLeft();
}

// The user stops while the key registration's answer is on its way (the server answers 4 s late): the late
// answer starts nothing, the popover stays "Disconnected" and the server never sees a handshake.
TEST_F(ConnectRacesTest, AStopWhileTheKeyRegistrationIsLateStartsNoTunnel) {
    const auto server = startWireguard();
    constexpr auto late = 4s;
    wireguard_->delayRegistration(late);
    const auto asked = Clock::now();
    connect({server});
    ASSERT_TRUE(loop_.runUntil([&] { return !wireguard_->addKey().requests().empty(); }, 30s)) << logText();
    const auto registering = Clock::now() - asked;
    Clock::time_point stopped;
    const auto took = stopAndWait(stopped);
    // Past the late answer, and long enough for a tunnel it started to be up.
    pause(loop_, std::chrono::duration_cast<std::chrono::seconds>(late) + kAfterStop);

    reportRow("stop while /addKey is late",
              "registration asked " + std::to_string(seconds(registering)) +
                  " s after the request, \"Disconnected\" " + secondsText(took) + " after the stop",
              asked);
    ASSERT_TRUE(took) << "still " << popoverShows() << "\n" << logText();
    EXPECT_EQ(manager_->uiState(), ConnectionState::disconnected) << logText();
    EXPECT_FALSE(watch_->firstShown("Connected", stopped)) << "a tunnel came up after the stop\n"
                                                           << logText();
    EXPECT_EQ(wireguard_->addKey().requests().size(), 1u);
    expectNoSuccessReported();
    EXPECT_EQ(watch_->leaks(), 0) << "a handshake or traffic after the stop: " << watch_->leakedFlows();
    expectNothingLeft();
}

// The user stops while the IKEv2 exchange is half done (the server got the authentication request, and its
// answers on the NAT-traversal port are dropped): the popover leaves "Connecting" for "Disconnected" and
// keeps it when the server is heard again, never showing the stop as a failure; charon keeps no tunnel.
TEST_F(ConnectRacesTest, AnIkev2ExchangeCancelledHalfwayEndsDisconnected) {
    const auto server = startIkev2("secret");
    if (!server) return;
    fixture_->check(srv_, {"nft",
                           "add table inet silence; add chain inet silence through { type filter hook "
                           "forward priority -10; }; add rule inet silence through ip saddr " +
                               std::string(kServer) + " udp sport 4500 drop"});
    const auto asked = Clock::now();
    connect({server});
    ASSERT_TRUE(loop_.runUntil(
        [&] { return ikeServer_->process().output().find("IKE_AUTH request") != std::string::npos; }, 30s))
        << ikeServer_->process().output() << logText();
    const auto exchanging = Clock::now() - asked;
    const std::string stateMidway(description(manager_->uiState()));
    const std::string shownMidway = popoverShows();
    Clock::time_point stopped;
    const auto took = stopAndWait(stopped);
    unsilenceServer();
    pause(loop_, kAfterStop);

    reportRow("ikev2 cancelled mid-exchange",
              "server in IKE_AUTH " + std::to_string(seconds(exchanging)) + " s after the request (" +
                  stateMidway + ", the popover showing " + shownMidway + "), \"Disconnected\" " +
                  secondsText(took) + " after the stop",
              asked);
    ASSERT_TRUE(took) << "still " << popoverShows() << " (" << vpncore::description(manager_->vpnStatus())
                      << ")\n"
                      << logText();
    EXPECT_EQ(stateMidway, description(ConnectionState::connecting));
    EXPECT_EQ(manager_->uiState(), ConnectionState::disconnected) << logText();
    EXPECT_FALSE(watch_->firstShown("Unable to connect!", asked)) << "the user's stop was shown as a failure";
    EXPECT_FALSE(watch_->firstShown("Connected", stopped)) << "a tunnel came up after the stop\n"
                                                           << logText();
    expectNoSuccessReported();
    EXPECT_EQ(watch_->leaks(), 0) << watch_->leakedFlows();
    expectNothingLeft();
}

// The IKEv2 server refuses the account (its EAP secret differs): the attempt ends within the bound in a
// state the switch can leave ("Unable to connect!" while the connection is blocked, or "Disconnected"),
// and the request is never reported as a success; the user's click then leaves the machine as it was.
TEST_F(ConnectRacesTest, AnIkev2ServerThatRefusesTheAccountEndsTheAttempt) {
    const auto server = startIkev2("not-the-accounts-secret");
    if (!server) return;
    const auto asked = Clock::now();
    connect({server});
    ASSERT_TRUE(loop_.runUntil([&] { return manager_->uiState() != ConnectionState::disconnected; }, 10s));
    const bool ended = loop_.runUntil([&] { return switchUsable(); }, kEndBound + 15s);
    const auto took = Clock::now() - asked;
    const std::string shown = popoverShows();
    pause(loop_, 3s);  // nothing moves on by itself
    const std::string shownLater = popoverShows();
    Clock::time_point stopped;
    const auto cleared = stopAndWait(stopped);

    reportRow("ikev2 refused by its server",
              "showing \"" + shown + "\" " + std::to_string(seconds(took)) + " s after the request" +
                  (ended ? "" : " (still busy)") + ", the user's click: \"Disconnected\" " +
                  secondsText(cleared) + " after it",
              asked);
    ASSERT_TRUE(ended) << "still " << shown << " (" << vpncore::description(manager_->vpnStatus()) << ")\n"
                       << logText();
    EXPECT_EQ(shownLater, shown);
    EXPECT_FALSE(watch_->firstShown("Connected", asked)) << logText();
    expectNoSuccessReported();
    EXPECT_TRUE(cleared) << logText();
    EXPECT_EQ(watch_->leaks(), 0) << watch_->leakedFlows();
    expectNothingLeft();
}

}  // namespace
}  // namespace hv::connection
