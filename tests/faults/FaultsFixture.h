#pragma once

// The machine of the faults rows, as root: a namespace of its own behind one uplink to a router namespace
// that holds the VPN server (in a namespace of its own behind the router) and an internet host; what leaves
// the machine's uplink is counted, an internet host probed once a second and every state the interface is
// told recorded, on one clock. The manager with the real VPN core, helper client and helper runs in this
// process.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "connection/manager/ManagerEndToEndFixture.h"
#include "faults/FaultWatch.h"
#include "support/Ikev2TestServer.h"

namespace hv::connection {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using faults::Clock;
using faults::FaultWatch;
using test::ikev2Server;
using test::wireguardServer;
using vpncore::VpnConnectionStatus;

inline constexpr const char* kInternetHost = "198.51.100.80";
// The VPN server sits beyond the router, so the machine reaches it only through its gateway.
inline constexpr const char* kServer = "198.51.100.1";
inline constexpr const char* kGateway = "192.0.2.1";
// The key exchange and the encapsulated ESP of an IKEv2 tunnel, as an nftables set.
inline constexpr const char* kIkePorts = "{ 500, 4500 }";

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline void pause(RunLoop& loop, std::chrono::seconds duration) {
    loop.runUntil([] { return false; }, duration);
}

// Bounds for a loaded two-core machine; the figures measured are printed with each scenario.
inline constexpr auto kDetectionBound = 60s;
inline constexpr auto kRecoveryBound = 60s;

class FaultsTest : public test::ManagerEndToEnd {
  protected:
    void SetUp() override {
        ManagerEndToEnd::SetUp();
        if (IsSkipped()) return;
        // The VPN server in a namespace of its own behind the router, with one address; the internet host is
        // the router's.
        vpn_ = fixture_->addNamespace("wgvpn");
        serverLink_ =
            fixture_->link({srv_, "198.51.100.254/24", ""}, {vpn_, std::string(kServer) + "/24", ""});
        fixture_->check(vpn_, {"ip", "route", "add", "default", "via", "198.51.100.254"});
        fixture_->check(srv_, {"sysctl", "-qw", "net.ipv4.ip_forward=1"});
        fixture_->check(vpn_, {"sysctl", "-qw", "net.ipv4.ip_forward=1"});
        fixture_->check(srv_, {"ip", "route", "add", "10.8.0.0/24", "via", kServer});
        fixture_->check(srv_, {"ip", "addr", "add", std::string(kInternetHost) + "/32", "dev", "lo"});
        fixture_->check(srv_, {"ip", "route", "add", hv::test::Ikev2TestServer::pool, "via", kServer});
        watch_ = std::make_unique<FaultWatch>(*fixture_, srv_, cli_);
        // The helper starts a charon of its own for IKEv2, with a /run of its own.
        ikev2_ = true;
        helperRun_ = "/run";
        // The helper ends when it has nothing to do, and its socket starts it again on the next call; a loop
        // stands in for the socket here, as in the run command.
        helperLauncher_ = {"sh", "-c", "while :; do \"$@\"; sleep 0.1; done", "helper-loop"};
    }
    void TearDown() override {
        if (watch_) watch_->stopProbing();
        statusToken_.reset();
        ManagerEndToEnd::TearDown();
    }

    // The helper and the application, with every state the interface is told recorded.
    void start() {
        startHelperAndManager();
        observeStates();
    }
    void observeStates() {
        statusToken_ = center_.addObserver(::hv::VPN::statusChanged, [this](const Notification&) {
            watch_->stateShown(std::string(description(manager_->uiState())));
        });
    }

    // A tunnel to `server` that carries the probes.
    void connectAndCarry(const std::shared_ptr<LocationServer>& server) {
        connect({server});
        ASSERT_TRUE(
            loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connected; }, 30s))
            << helper_->output() << logText();
        const auto since = Clock::now();
        ASSERT_TRUE(loop_.runUntil([&] { return watch_->answeredSince(since); }, 15s))
            << "no traffic through";
    }

    // The WireGuard server, its probe answered; what the machine sends on the router ends of `uplinks` (the
    // first uplink when none is given) counted as leaks, except to the server's tunnel and probe ports; the
    // application started with the machine's state kept for the end, and a tunnel that carries the probes.
    void connectWatched(std::vector<std::string> uplinks = {}) {
        wireguard_ = std::make_unique<hv::test::WireguardTestServer>(*fixture_, vpn_, pki_);
        port_ = wireguard_->port();
        {
            test::ScopedNetns inside(vpn_);
            probeAnswer_ = std::make_unique<test::UdpResponder>(10ms, kServer, 500);
        }
        watchAndConnect(wireguardServer(kServer, port_), {port_, "500"}, std::move(uplinks));
    }
    // The same with the IKEv2 server instead; false (skipped) without charon.
    bool connectWatchedIkev2() {
        if (const auto missing = hv::test::Ikev2TestServer::missing(); !missing.empty()) {
            [&] { GTEST_SKIP() << missing; }();
            return false;
        }
        ikeServer_ =
            std::make_unique<hv::test::Ikev2TestServer>(*fixture_, vpn_, pki_, kServer, "token", "secret");
        watchAndConnect(ikev2Server(kServer, hv::test::Ikev2TestServer::identity), {"500", "4500"}, {});
        return !HasFatalFailure();
    }
    void watchAndConnect(const std::shared_ptr<LocationServer>& server, const std::vector<std::string>& ports,
                         std::vector<std::string> uplinks) {
        if (uplinks.empty()) uplinks = {uplink_.a};
        for (const auto& device : uplinks) watch_->countLeaksOn(device, {kServer}, ports);
        start();
        selectProtocolOf(*server);
        before_ = machineAtRest();
        resolvBefore_ = resolvConf();
        watch_->startProbing(kInternetHost);
        connectAndCarry(server);
    }

    // The machine's links, addresses, routes and rules, except what the helper's charon keeps from its start
    // until the helper ends: its tun device and the rule to its routing table (whose routes, when there are
    // any, still show).
    std::string machineAtRest() {
        std::istringstream all(machineState());
        std::string kept;
        for (std::string line; std::getline(all, line);) {
            if (line.find(": ipsec0: ") != std::string::npos || line.find("lookup 220") != std::string::npos)
                continue;
            kept += line + "\n";
        }
        return kept;
    }

    // The user's choice of protocol, as the server's.
    void selectProtocolOf(const LocationServer& server) {
        const bool ikev2 = server.server->type == api::APIProtocol::ikev2;
        analytics_.defaults->set("selectedProtocol", ikev2 ? "ipsec" : "wireguard");
        if (ikev2 && !manager_->vpnConnection().isProfileInstalled()) installIkev2Profile();
    }

    // The interface says connected and the server has answered since `since`: the tunnel carries traffic
    // again.
    bool carriesTrafficSince(Clock::time_point since) const {
        return manager_->uiState() == ConnectionState::connected && watch_->answeredSince(since);
    }

    // The user's disconnect, then the machine as before the test.
    void disconnectAndCheckMachine() { disconnectAndCheckMachine(before_, resolvBefore_); }
    void disconnectAndCheckMachine(const std::string& before, const std::string& resolvBefore) {
        manager_->disconnect(nullptr);
        ASSERT_TRUE(
            loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::disconnected; }, 20s))
            << helper_->output();
        bool restored = false;
        loop_.runUntil(
            [&] {
                restored = machineAtRest() == before && !clientHasTable("halvane");
                return restored;
            },
            10s);
        EXPECT_EQ(machineAtRest(), before);
        EXPECT_EQ(resolvConf(), resolvBefore);
        EXPECT_FALSE(clientHasTable("halvane")) << fixture_->run(cli_, {"nft", "list", "ruleset"}).out;
    }

    // The router drops the server's UDP on `port`, both ways: the server goes silent.
    void silenceServer(const std::string& port, const std::string& address = kServer) {
        fixture_->check(
            srv_, {"nft",
                   "add table inet silence; add chain inet silence through { type filter hook "
                   "forward priority -10; }; add rule inet silence through ip daddr " +
                       address + " udp dport " + port + " drop; add rule inet silence through ip saddr " +
                       address + " udp sport " + port + " drop"});
    }
    void unsilenceServer() { fixture_->check(srv_, {"nft", "delete table inet silence"}); }

    void report(const std::string& scenario, const std::string& figures, Clock::time_point from) {
        std::printf("FAULT %s: %s\n  states/traffic each second: %s\n", scenario.c_str(), figures.c_str(),
                    watch_->secondBySecond(from, Clock::now()).c_str());
        std::fflush(stdout);
    }

    // The helper the loop runs now.
    std::string currentHelper() {
        const auto loop = std::to_string(helper_->pid());
        std::string pid;
        std::ifstream("/proc/" + loop + "/task/" + loop + "/children") >> pid;
        return pid;
    }

    // The child of `parent` whose command is `name`.
    static std::string childNamed(const std::string& parent, const std::string& name) {
        std::ifstream children("/proc/" + parent + "/task/" + parent + "/children");
        for (std::string pid; children >> pid;) {
            std::string command;
            std::ifstream("/proc/" + pid + "/comm") >> command;
            if (command == name) return pid;
        }
        return "";
    }

    std::string vpn_;
    hv::test::Veth serverLink_;
    std::unique_ptr<hv::test::WireguardTestServer> wireguard_;
    std::string port_;
    std::unique_ptr<test::UdpResponder> probeAnswer_;
    std::unique_ptr<hv::test::Ikev2TestServer> ikeServer_;
    std::string before_;
    std::string resolvBefore_;
    std::unique_ptr<FaultWatch> watch_;
    NotificationCenter::Token statusToken_;
};

}  // namespace hv::connection
