#pragma once

// The manager with the real VPN core, helper client and helper, between a client namespace and a server
// namespace that is also the client's uplink: the set-up the end-to-end tests of the connection share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "connection/PrivilegedHelperLink.h"
#include "connection/manager/ManagerFixture.h"
#include "connection/probes/Responders.h"
#include "foundation/AppNotificationName.h"
#include "platform/RunLoop.h"
#include "platform/systemvpn/SystemVpnConfiguration.h"
#include "support/HttpsTestServer.h"
#include "support/Netns.h"
#include "support/TestPki.h"
#include "support/WireguardTestServer.h"

namespace hv::connection::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vpncore::VpnConnectionStatus;

// `registration`: the port of the key registration on 127.0.0.1, which is also the WireGuard port.
inline std::shared_ptr<LocationServer> wireguardServer(const std::string& ip,
                                                       const std::string& registration) {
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

// An IKEv2 server as the API lists it, known by `identity` (its certificate's name).
inline std::shared_ptr<LocationServer> ikev2Server(const std::string& ip, const std::string& identity) {
    auto server = std::make_shared<api::Server>();
    server->id = std::stoi(ip.substr(ip.rfind('.') + 1));
    server->ip = ip;
    server->apiName = "ikev2-" + ip;
    server->dnsName = identity;
    server->type = api::APIProtocol::ikev2;
    return std::make_shared<LocationServer>(server);
}

#ifdef HV_HELPER_EXE
class ManagerEndToEnd : public ::testing::Test {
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
        options.tmpfsDirs = {helperRun_};
        std::vector<std::string> argv = helperLauncher_;
        argv.insert(argv.end(),
                    {HV_HELPER_EXE, "--socket", socket().string(), "--client",
                     fs::read_symlink("/proc/self/exe").string(), "--state", (dir_ / "state.json").string(),
                     "--resolv-conf", (dir_ / "resolv.conf").string()});
        if (ikev2_) argv.insert(argv.end(), {"--ikev2-ca", pki_.root().cert.string()});
        helper_ = &fixture_->spawn(cli_, argv, options);
        // Generous: many of these tests may start at once on a loaded machine, under a sanitizer too. A
        // helper that never listens throws, which ends the test instead of leaving it to go on without a
        // helper.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(socket()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (!fs::exists(socket()))
            throw std::runtime_error("the helper did not listen on its socket:\n" + helper_->output());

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
        std::shared_ptr<SystemVpnConfiguration> systemVpn;
        if (ikev2_) {
            // IKEv2 through the helper's charon, as the application runs it.
            SystemVpnConfiguration::Options options;
            options.profilePath = dir_ / "ikev2-profile.json";
            options.daemon = helperTool_->ikev2Daemon();
            options.workspaceCenter = &workspace_;
            systemVpn = std::make_shared<SystemVpnConfiguration>(options);
        }
        deps.core = RealVpnCore::make(
            ConnectionManager::tokenKeychainService,
            vpncore::VpnCore::Dependencies{std::make_shared<HttpSession>(http), std::move(systemVpn)});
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

    // The IKEv2 profile installed, as the set-up screen does it.
    void installIkev2Profile() {
        bool done = false;
        std::optional<vpncore::ConnectionError> failure;
        dynamic_cast<RealVpnCore&>(manager_->vpnConnection())
            .core()
            .loadProfile([&](std::optional<vpncore::ConnectionError> error) {
                failure = std::move(error);
                done = true;
            });
        ASSERT_TRUE(loop_.runUntil([&] { return done; }, 10s));
        ASSERT_FALSE(failure) << failure->description();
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
    // Put before the helper's command line (e.g. a loop that starts it again when it ends).
    std::vector<std::string> helperLauncher_;
    // The folder the helper gets a fresh tmpfs on: its wireguard-go's control sockets, or all of /run for a
    // helper that also starts a charon of its own.
    std::string helperRun_ = "/var/run/wireguard";
    // IKEv2 too: the helper trusts the test root for servers, the VPN core has the system VPN configuration.
    bool ikev2_ = false;
    // Where the system VPN configuration hears of sleep and wake.
    NotificationCenter workspace_;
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
#endif

}  // namespace hv::connection::test
