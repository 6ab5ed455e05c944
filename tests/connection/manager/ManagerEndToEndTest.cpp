// End to end as root: the manager with the real VPN core, helper client and helper, between a client
// namespace and a server namespace that is also the client's uplink. A location whose first server is dead
// and whose second is a real wireguard-go peer connects, carries traffic and disconnects cleanly; a first
// server whose tunnel cannot start moves the list on exactly once; and with every server failing, the kill
// switch lets nothing out of the client until the user unblocks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "connection/PrivilegedHelperLink.h"
#include "connection/manager/ManagerFixture.h"
#include "connection/probes/Responders.h"
#include "foundation/AppNotificationName.h"
#include "platform/RunLoop.h"
#include "support/HttpsTestServer.h"
#include "support/Netns.h"
#include "support/TestPki.h"
#include "support/WireguardTestServer.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vpncore::VpnConnectionStatus;

// `registration`: the port of the key registration on 127.0.0.1, which is also the WireGuard port.
std::shared_ptr<LocationServer> wireguardServer(const std::string& ip, const std::string& registration) {
    auto server = std::make_shared<api::Server>();
    server->id = std::stoi(ip.substr(ip.rfind('.') + 1));
    server->ip = ip;
    server->apiName = "wg-" + ip;
    server->dnsName = "127.0.0.1";  // where the key registration answers
    server->type = api::APIProtocol::wireguard;
    auto configuration = std::make_shared<api::Server::Configuration>();
    configuration->type = api::APIProtocol::wireguard;
    configuration->port = registration;
    configuration->dns1 = "192.0.2.53";
    server->configurations.push_back(configuration);
    return std::make_shared<LocationServer>(server);
}

#ifdef HV_HELPER_EXE
class ManagerEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HV_REQUIRE_ROOT();
        for (const char* tool : {"wireguard-go", "wg", "nsenter", "nft"}) {
            if (hv::test::runCommand({"sh", "-c", std::string("command -v ") + tool}).out.empty())
                GTEST_SKIP() << tool << " is not installed";
        }
        fixture_ = std::make_unique<hv::test::NetnsFixture>();
        srv_ = fixture_->addNamespace("wgsrv");
        cli_ = fixture_->addNamespace("wgcli");
        uplink_ = fixture_->link({srv_, "192.0.2.1/24", ""}, {cli_, "192.0.2.2/24", ""});
        fixture_->check(cli_, {"ip", "route", "add", "default", "via", "192.0.2.1"});
        std::ofstream(dir_ / "resolv.conf") << "nameserver 192.0.2.53\n";
    }

    void TearDown() override {
        manager_.reset();
        helperTool_.reset();
        settings_.reset();
        SecretStore::setShared(nullptr);
        MainQueue::install(nullptr);
    }

    // The real helper in the client namespace, accepting this test program as its client; then the
    // application's side: preferences and secrets in the temp folder, the real VPN core and helper client.
    void startHelperAndManager() {
        hv::test::SpawnOptions options;
        options.tmpfsDirs = {"/var/run/wireguard"};
        helper_ = &fixture_->spawn(
            cli_,
            {HV_HELPER_EXE, "--socket", socket().string(), "--client",
             fs::read_symlink("/proc/self/exe").string(), "--state", (dir_ / "state.json").string(),
             "--resolv-conf", (dir_ / "resolv.conf").string()},
            options);
        for (int i = 0; i < 200 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(socket())) << helper_->output();

        MainQueue::install(&loop_);
        SecretStore::setShared(std::make_shared<FileSecretStore>(analytics_.dir / "secrets.json"));
        settings_ = std::make_unique<Settings>(*analytics_.defaults, center_, Clock::system(), &loop_);
        analytics_.defaults->set("selectedProtocol", "wireguard");
        Keychain::setPassword(ConnectionManager::tokenKeychainService, "token", "secret");
        startApplication();
    }

    // The application's helper client and manager (again, for a restart).
    void startApplication() {
        HttpSessionConfiguration http;
        http.caBundlePath = pki_.root().cert.string();
        http.responseQueue = &loop_;
        HelperTool::Options helperToolOptions;
        helperToolOptions.socketPath = socket();
        helperToolOptions.bundleDirectory = fs::path(HV_HELPER_EXE).parent_path();
        helperToolOptions.queue = &loop_;
        helperTool_ = std::make_unique<HelperTool>(helperToolOptions);

        ConnectionManager::Dependencies deps;
        deps.core =
            RealVpnCore::make(ConnectionManager::tokenKeychainService,
                              vpncore::VpnCore::Dependencies{std::make_shared<HttpSession>(http), nullptr});
        deps.helper = std::make_shared<PrivilegedHelperLink>(*helperTool_);
        deps.settings = settings_.get();
        deps.center = &center_;
        deps.oauthToken = [] { return api::OAuthToken::make("token", "secret"); };
        deps.reportConnectionError = [](const vpncore::ConnectionError&) {};
        deps.randomBelow = [](std::uint32_t) { return 0u; };  // keep the list's order
        manager_ =
            std::make_unique<ConnectionManager>(ConnectionManager::tokenKeychainService, std::move(deps));
        helperTool_->callback().setTargetLookup([this] { return manager_.get(); });
        // Every raise of the kill-switch flag, as the screen router would see it.
        killSwitchToken_ = center_.addObserver(::hv::UI::updateNecesaey, [this](const Notification& n) {
            if (n.object == manager_.get() && manager_->killswitchActive()) ++killSwitchRaised_;
        });
    }

    // The probes leave from the client namespace, like the application's would.
    void connect(std::vector<std::shared_ptr<LocationServer>> servers) {
        test::ScopedNetns inside(cli_);
        manager_->connect(std::move(servers), nullptr, ConnectionInitiator::user, completion_.callback());
    }

    // Links, IPv4 addresses, routes and rules (IPv6 link-local addresses settle on their own meanwhile).
    std::string machineState() {
        return fixture_->run(cli_, {"ip", "-o", "link", "show"}).out +
               fixture_->run(cli_, {"ip", "-4", "-o", "addr"}).out +
               fixture_->run(cli_, {"ip", "-4", "route", "show", "table", "all"}).out +
               fixture_->run(cli_, {"ip", "rule"}).out;
    }
    std::string resolvConf() { return hv::test::runCommand({"cat", (dir_ / "resolv.conf").string()}).out; }
    fs::path socket() const { return dir_ / "helper.sock"; }
    std::string logText() const {
        std::string text;
        for (const auto& line : log_.lines()) text += line + "\n";
        return text;
    }
    bool clientHasTable(const std::string& table) {
        return fixture_->run(cli_, {"nft", "list", "tables"}).out.find(table) != std::string::npos;
    }
    bool clientPings(const std::string& address) {
        return fixture_->run(cli_, {"ping", "-c", "1", "-W", "1", address}).ok();
    }

    hv::test::TempDir dir_;
    std::unique_ptr<hv::test::NetnsFixture> fixture_;
    std::string srv_;
    std::string cli_;
    hv::test::Veth uplink_;
    hv::test::TestPki pki_;
    hv::test::BackgroundProcess* helper_ = nullptr;
    RunLoop loop_;
    test::AnalyticsCapture analytics_;
    hv::test::LogCapture log_;
    NotificationCenter center_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<HelperTool> helperTool_;
    std::unique_ptr<ConnectionManager> manager_;
    test::CompletionLog completion_;
    NotificationCenter::Token killSwitchToken_;
    int killSwitchRaised_ = 0;
};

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
