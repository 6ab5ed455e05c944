// End to end as root: the manager with the real VPN core, helper client and helper, between a client
// namespace and a server namespace that is also the client's uplink. A location whose first server is dead
// and whose second is a real wireguard-go peer connects, carries traffic and disconnects cleanly; a first
// server whose tunnel cannot start moves the list on exactly once; and with every server failing, the kill
// switch lets nothing out of the client until the user unblocks.
#include "connection/manager/ManagerEndToEndFixture.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vpncore::VpnConnectionStatus;

#ifdef HV_HELPER_EXE
using test::wireguardServer;
class ManagerEndToEndTest : public test::ManagerEndToEnd {};

TEST_F(ManagerEndToEndTest, DeadFirstServerLiveSecondConnectsCarriesTrafficAndDisconnects) {
    // The live server: wireguard-go, its key registration, and an IKEv2 probe answer on UDP 500.
    hv::test::WireguardTestServer wireguard(*fixture_, srv_, pki_);
    const std::string port = wireguard.port();
    auto& addKey = wireguard.addKey();
    std::unique_ptr<test::UdpResponder> ikeAnswer;
    {
        test::ScopedNetns inside(srv_);
        ikeAnswer = std::make_unique<test::UdpResponder>(10ms, "192.0.2.1", 500);
    }
    startHelperAndManager();
    const std::string before = machineState();
    const std::string resolvBefore = resolvConf();

    connect({wireguardServer("192.0.2.3", port), wireguardServer("192.0.2.1", port),
             wireguardServer("192.0.2.4", port)});
    ASSERT_TRUE(loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connected; }, 30s))
        << helper_->output();
    EXPECT_THAT(completion_.calls, ::testing::ElementsAre(std::nullopt));
    EXPECT_EQ(ikeAnswer->received(), 1) << "the live server was probed";
    ASSERT_EQ(addKey.requests().size(), 1u) << "only the live server was tried";
    EXPECT_NE(fixture_->run(cli_, {"ip", "route", "get", "10.8.0.1"}).out.find("dev utun"),
              std::string::npos);
    EXPECT_TRUE(fixture_->run(cli_, {"ping", "-c", "1", "-W", "3", "10.8.0.1"}).ok());
    EXPECT_NE(wireguard.run({"wg", "show", "wg0", "latest-handshakes"}).out.find("\t"), std::string::npos);

    bool stopped = false;
    manager_->disconnect([&](std::optional<vpncore::ConnectionError> error) { stopped = !error; });
    ASSERT_TRUE(
        loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::disconnected; }, 15s))
        << helper_->output();
    EXPECT_TRUE(stopped);
    // The helper's teardown finishes after it reported the stop.
    bool restored = false;
    for (int i = 0; i < 50 && !restored; ++i, std::this_thread::sleep_for(100ms))
        restored = machineState() == before;
    EXPECT_EQ(machineState(), before);
    EXPECT_EQ(resolvConf(), resolvBefore);
}

// The first candidate answers its probe first, registers its key, and then its tunnel cannot start: its
// address is the client's own. Its failed start and its tunnel's end must move the list on once together.
TEST_F(ManagerEndToEndTest, AFirstServerWhoseTunnelCannotStartHandsOverToTheSecondOnly) {
    hv::test::WireguardTestServer wireguard(*fixture_, srv_, pki_);
    const std::string port = wireguard.port();
    std::unique_ptr<test::UdpResponder> ownAnswer;
    std::unique_ptr<test::UdpResponder> liveAnswer;
    {
        test::ScopedNetns inside(cli_);
        ownAnswer = std::make_unique<test::UdpResponder>(0ms, "192.0.2.2", 500);
    }
    {
        test::ScopedNetns inside(srv_);
        liveAnswer = std::make_unique<test::UdpResponder>(20ms, "192.0.2.1", 500);
    }
    startHelperAndManager();

    connect({wireguardServer("192.0.2.2", port), wireguardServer("192.0.2.1", port),
             wireguardServer("192.0.2.4", port)});
    ASSERT_TRUE(loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connected; }, 30s))
        << helper_->output();
    EXPECT_TRUE(log_.contains("is an address of this machine"));
    const auto connected = manager_->vpnConnection().connectedServer();
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->ip(), "192.0.2.1") << "the second candidate is the one connected";
    EXPECT_EQ(wireguard.addKey().requests().size(), 2u) << "the third candidate was never tried";
    ASSERT_EQ(manager_->servers().size(), 0u);
    EXPECT_EQ(killSwitchRaised_, 0);
    EXPECT_THAT(completion_.calls, ::testing::ElementsAre(std::nullopt));
    // Nothing moves later either.
    loop_.runUntil([] { return false; }, 2s);
    EXPECT_EQ(manager_->vpnStatus(), VpnConnectionStatus::connected);
    EXPECT_EQ(wireguard.addKey().requests().size(), 2u);

    manager_->disconnect(nullptr);
    ASSERT_TRUE(
        loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::disconnected; }, 15s));
}

// The application ends while the helper keeps its WireGuard tunnel up, and starts again: it sees the tunnel
// connected at start-up without a new registration, counts it as a running attempt, and reports its drop when
// the helper ends and takes the tunnel down.
TEST_F(ManagerEndToEndTest, AWireguardTunnelUpAtStartIsFollowedAndItsDropIsReported) {
    hv::test::WireguardTestServer wireguard(*fixture_, srv_, pki_);
    std::unique_ptr<test::UdpResponder> ikeAnswer;
    {
        test::ScopedNetns inside(srv_);
        ikeAnswer = std::make_unique<test::UdpResponder>(10ms, "192.0.2.1", 500);
    }
    startHelperAndManager();
    connect({wireguardServer("192.0.2.1", wireguard.port())});
    ASSERT_TRUE(loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connected; }, 30s))
        << helper_->output();

    // The new run connects to the helper before the old one's connection goes, so the helper cannot end in
    // between.
    auto earlierTool = std::move(helperTool_);
    auto earlier = std::move(manager_);
    startApplication();
    earlier.reset();
    earlierTool.reset();
    analytics_.channel->names.clear();
    ASSERT_TRUE(loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connected; }, 15s))
        << helper_->output() << logText();
    EXPECT_EQ(manager_->vpnConnection().vpnStatus(), VpnConnectionStatus::connected);
    EXPECT_TRUE(manager_->isCurrentlyConnected());
    EXPECT_EQ(manager_->connectionTracker().state(), analytics::ConnectionTracker::AttemptState::started);
    EXPECT_EQ(wireguard.addKey().requests().size(), 1u) << "no second registration";
    EXPECT_TRUE(clientPings("10.8.0.1"));

    // The helper is stopped: it takes the tunnel down and tells the application.
    ASSERT_EQ(::kill(helper_->pid(), SIGTERM), 0);
    ASSERT_TRUE(
        loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::disconnected; }, 15s))
        << helper_->output();
    EXPECT_THAT(analytics_.channel->names, ::testing::Contains("Connection dropped"));
    EXPECT_TRUE(helper_->wait(10s).has_value());
}

// Every candidate fails its key registration: the kill switch goes up and the helper lets no packet out of
// the client over its uplink (counted on the uplink's far end) but to the VPN servers, until "Unblock
// connection" (the manager's disconnect); then traffic flows again.
TEST_F(ManagerEndToEndTest, TheKillSwitchBlocksTheUplinkUntilUnblocked) {
    // One of the candidates is reachable on the uplink, to show that the servers stay reachable.
    fixture_->check(srv_, {"ip", "addr", "add", "192.0.2.3/24", "dev", uplink_.a});
    fixture_->check(srv_, {"nft",
                           "add table netdev uplink; add chain netdev uplink in { type filter hook ingress "
                           "device \"" +
                               uplink_.a +
                               "\" priority 0; }; add rule netdev uplink in meta "
                               "protocol { ip, ip6 } counter"});
    const auto uplinkPackets = [&] {
        const auto out = fixture_->run(srv_, {"nft", "list", "chain", "netdev", "uplink", "in"}).out;
        const auto at = out.find("packets ");
        return at == std::string::npos ? -1L : std::stol(out.substr(at + 8));
    };
    startHelperAndManager();
    ASSERT_TRUE(clientPings("192.0.2.1")) << "the uplink works before";

    // Nothing answers the registrations on port 9, nor the probes.
    connect({wireguardServer("192.0.2.3", "9"), wireguardServer("192.0.2.4", "9")});
    ASSERT_TRUE(loop_.runUntil([&] { return manager_->killswitchActive(); }, 30s)) << helper_->output();
    ASSERT_TRUE(loop_.runUntil([&] { return clientHasTable("halvane_killswitch"); }, 5s))
        << helper_->output() << logText();

    const long blocked = uplinkPackets();
    EXPECT_FALSE(clientPings("192.0.2.1"));
    fixture_->run(cli_, {"timeout", "3", "bash", "-c",
                         "echo x > /dev/udp/198.51.100.9/53; echo x > /dev/tcp/192.0.2.1/443"});
    loop_.runUntil([] { return false; }, 1s);
    EXPECT_EQ(uplinkPackets(), blocked) << "no packet left the client";
    EXPECT_TRUE(clientPings("192.0.2.3")) << "a VPN server stays reachable";

    // Still blocked a while later: the helper stays while it blocks.
    loop_.runUntil([] { return false; }, 6s);
    EXPECT_TRUE(helper_->running()) << helper_->output();
    EXPECT_FALSE(clientPings("192.0.2.1"));

    manager_->disconnect(nullptr);
    ASSERT_TRUE(loop_.runUntil([&] { return !clientHasTable("halvane_killswitch"); }, 5s))
        << helper_->output();
    const long unblocked = uplinkPackets();
    EXPECT_TRUE(clientPings("192.0.2.1"));
    EXPECT_GT(uplinkPackets(), unblocked);
    EXPECT_TRUE(completion_.calls.empty()) << "an exhausted list leaves the screen to the kill switch";
}
#endif

}  // namespace
}  // namespace hv::connection
