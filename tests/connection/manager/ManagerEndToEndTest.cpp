// End to end as root: a location of three WireGuard servers whose first is dead (no probe answer, no
// handshake) and whose second is a real wireguard-go peer in its own namespace; the manager probes from the
// client namespace, connects through the VPN core and the real helper, traffic crosses, and the disconnect
// leaves the client namespace as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "connection/PrivilegedHelperLink.h"
#include "connection/manager/ManagerFixture.h"
#include "connection/probes/Responders.h"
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

std::shared_ptr<LocationServer> wireguardServer(const std::string& ip, const std::string& port) {
    auto server = std::make_shared<api::Server>();
    server->id = std::stoi(ip.substr(ip.rfind('.') + 1));
    server->ip = ip;
    server->apiName = "wg-" + ip;
    server->dnsName = "127.0.0.1";  // where the key registration answers
    server->type = api::APIProtocol::wireguard;
    auto configuration = std::make_shared<api::Server::Configuration>();
    configuration->type = api::APIProtocol::wireguard;
    configuration->port = port;
    configuration->dns1 = "192.0.2.53";
    server->configurations.push_back(configuration);
    return std::make_shared<LocationServer>(server);
}

TEST(ManagerEndToEndTest, DeadFirstServerLiveSecondConnectsCarriesTrafficAndDisconnects) {
#ifndef HV_HELPER_EXE
    GTEST_SKIP() << "the helper is not built";
#else
    HV_REQUIRE_ROOT();
    HV_REQUIRE_TOOL("wireguard-go");
    HV_REQUIRE_TOOL("wg");
    HV_REQUIRE_TOOL("nsenter");

    hv::test::TempDir dir;
    hv::test::NetnsFixture fixture;
    const auto srv = fixture.addNamespace("wgsrv");
    const auto cli = fixture.addNamespace("wgcli");
    fixture.link({srv, "192.0.2.1/24", ""}, {cli, "192.0.2.2/24", ""});
    fixture.check(cli, {"ip", "route", "add", "default", "via", "192.0.2.1"});

    // The live server: wireguard-go, its key registration on loopback of this namespace (the port is also the
    // WireGuard port, as on a real server), and an IKEv2 probe answer on UDP 500.
    hv::test::TestPki pki;
    hv::test::WireguardTestServer wireguard(fixture, srv, pki);
    const std::string port = wireguard.port();
    auto& addKey = wireguard.addKey();
    std::unique_ptr<test::UdpResponder> ikeAnswer;
    {
        test::ScopedNetns inside(srv);
        ikeAnswer = std::make_unique<test::UdpResponder>(10ms, "192.0.2.1", 500);
    }

    // The real helper in the client namespace, accepting this test program as its client.
    const auto resolvConf = dir / "resolv.conf";
    std::ofstream(resolvConf) << "nameserver 192.0.2.53\n";
    const auto socket = dir / "helper.sock";
    hv::test::SpawnOptions helperOptions;
    helperOptions.tmpfsDirs = {"/var/run/wireguard"};
    auto& helperProcess = fixture.spawn(
        cli,
        {HV_HELPER_EXE, "--socket", socket.string(), "--client", fs::read_symlink("/proc/self/exe").string(),
         "--state", (dir / "state.json").string(), "--resolv-conf", resolvConf.string()},
        helperOptions);
    for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(socket)) << helperProcess.output();

    // Links, IPv4 addresses, routes and rules (IPv6 link-local addresses settle on their own meanwhile).
    const auto machineState = [&] {
        return fixture.run(cli, {"ip", "-o", "link", "show"}).out +
               fixture.run(cli, {"ip", "-4", "-o", "addr"}).out +
               fixture.run(cli, {"ip", "-4", "route", "show", "table", "all"}).out +
               fixture.run(cli, {"ip", "rule"}).out;
    };
    const std::string before = machineState();
    const std::string resolvBefore = hv::test::runCommand({"cat", resolvConf.string()}).out;

    // The application's side: preferences and secrets in the temp folder, the real VPN core and helper
    // client.
    RunLoop loop;
    MainQueue::install(&loop);
    test::AnalyticsCapture analytics;
    SecretStore::setShared(std::make_shared<FileSecretStore>(analytics.dir / "secrets.json"));
    NotificationCenter center;
    auto settings = std::make_unique<Settings>(*analytics.defaults, center, Clock::system(), &loop);
    analytics.defaults->set("selectedProtocol", "wireguard");
    Keychain::setPassword(ConnectionManager::tokenKeychainService, "token", "secret");
    HttpSessionConfiguration http;
    http.caBundlePath = pki.root().cert.string();
    http.responseQueue = &loop;
    HelperTool::Options helperToolOptions;
    helperToolOptions.socketPath = socket;
    helperToolOptions.bundleDirectory = fs::path(HV_HELPER_EXE).parent_path();
    helperToolOptions.queue = &loop;
    HelperTool helperTool(helperToolOptions);

    ConnectionManager::Dependencies deps;
    deps.core =
        RealVpnCore::make(ConnectionManager::tokenKeychainService,
                          vpncore::VpnCore::Dependencies{std::make_shared<HttpSession>(http), nullptr});
    deps.helper = std::make_shared<PrivilegedHelperLink>(helperTool);
    deps.settings = settings.get();
    deps.center = &center;
    deps.oauthToken = [] { return api::OAuthToken::make("token", "secret"); };
    deps.reportConnectionError = [](const vpncore::ConnectionError&) {};
    deps.randomBelow = [](std::uint32_t) { return 0u; };  // keep the list's order: the dead server first
    auto manager =
        std::make_unique<ConnectionManager>(ConnectionManager::tokenKeychainService, std::move(deps));
    helperTool.callback().setTargetLookup([&] { return manager.get(); });

    test::CompletionLog completion;
    {
        // The probes leave from the client namespace, like the application's would.
        test::ScopedNetns inside(cli);
        manager->connect({wireguardServer("192.0.2.3", port), wireguardServer("192.0.2.1", port),
                          wireguardServer("192.0.2.4", port)},
                         nullptr, ConnectionInitiator::user, completion.callback());
        ASSERT_TRUE(
            loop.runUntil([&] { return manager->vpnStatus() == VpnConnectionStatus::connected; }, 30s))
            << helperProcess.output();
    }
    EXPECT_THAT(completion.calls, ::testing::ElementsAre(std::nullopt));
    EXPECT_EQ(ikeAnswer->received(), 1) << "the live server was probed";
    ASSERT_EQ(addKey.requests().size(), 1u) << "only the live server was tried";
    EXPECT_NE(fixture.run(cli, {"ip", "route", "get", "10.8.0.1"}).out.find("dev utun"), std::string::npos);
    EXPECT_TRUE(fixture.run(cli, {"ping", "-c", "1", "-W", "3", "10.8.0.1"}).ok());
    EXPECT_NE(wireguard.run({"wg", "show", "wg0", "latest-handshakes"}).out.find("\t"), std::string::npos);

    bool stopped = false;
    manager->disconnect([&](std::optional<vpncore::ConnectionError> error) { stopped = !error; });
    ASSERT_TRUE(loop.runUntil([&] { return manager->vpnStatus() == VpnConnectionStatus::disconnected; }, 15s))
        << helperProcess.output();
    EXPECT_TRUE(stopped);
    // The helper's teardown finishes after it reported the stop.
    bool restored = false;
    for (int i = 0; i < 50 && !restored; ++i, std::this_thread::sleep_for(100ms))
        restored = machineState() == before;
    EXPECT_EQ(machineState(), before);
    EXPECT_EQ(hv::test::runCommand({"cat", resolvConf.string()}).out, resolvBefore);

    manager.reset();
    settings.reset();
    SecretStore::setShared(nullptr);
    MainQueue::install(nullptr);
#endif
}

}  // namespace
}  // namespace hv::connection
