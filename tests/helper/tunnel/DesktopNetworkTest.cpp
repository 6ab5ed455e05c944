// The tunnel on a client namespace set up the way desktops are: a network manager's default route with a
// metric and a protocol, static IPv6, interfaces that come and go, a wireguard-go that can be killed, and a
// state file that may not be the helper's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "helper/ResolvConfDnsBackend.h"
#include "helper/Wireguard.h"
#include "helper/tunnel/RecordingObserver.h"
#include "helper/tunnel/ScopedNetns.h"
#include "helper/tunnel/TunnelPeer.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace hv::helper {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class DesktopNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!hv::test::requireRoot() || !hv::test::requireTool("wireguard-go")) return;
        peer_ = std::make_unique<test::TunnelPeer>();
        std::ofstream(resolvConf_) << "nameserver 192.0.2.53\n";
        state_ = std::make_unique<UserDefaults>(dir_ / "state" / "defaults.json");
    }
    void TearDown() override {
        if (tunnel_) {
            test::ScopedNetns inside(peer_->client);
            tunnel_.reset();
        }
    }

    Wireguard& makeTunnel(WireguardOptions options = {}) {
        test::ScopedNetns inside(peer_->client);
        tunnel_ = std::make_unique<Wireguard>(*state_, backend_, options, center_);
        tunnel_->setHelper(&observer_);
        return *tunnel_;
    }
    // A helper that ends without a stop (as when it is killed) leaves its tunnel in place.
    void leaveATunnelUp() {
        auto& earlier = makeTunnel();
        inClient([&] { earlier.startVpn(peer_->settings()); });
        ASSERT_EQ(observer_.events(), (std::vector<std::string>{"vpnStarting", "vpnStarted"}));
        inClient([&] { tunnel_.reset(); });
    }
    void inClient(const std::function<void()>& action) {
        test::ScopedNetns inside(peer_->client);
        action();
    }
    std::string client(const std::vector<std::string>& argv) { return peer_->net.check(peer_->client, argv); }
    std::string resolvConfText() {
        std::string text;
        readFile(resolvConf_, text);
        return text;
    }
    // Everything of the client's network the tunnel may touch, as text.
    // Routes and addresses; an address's duplicate-detection state ("tentative" until the kernel has checked
    // it) is left out, since it changes by itself while a test runs.
    std::string snapshot() {
        auto text = client({"ip", "-4", "route", "show", "table", "all"}) +
                    client({"ip", "-6", "route", "show"}) + client({"ip", "addr", "show"});
        for (auto at = text.find(" tentative"); at != std::string::npos; at = text.find(" tentative", at))
            text.erase(at, std::string(" tentative").size());
        return text;
    }
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!observer_.hasLine(line)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    bool waitForOutput(const std::vector<std::string>& argv, const std::string& text,
                       std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (peer_->net.run(peer_->client, argv).out.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // The network manager's way: its own default route at metric 100, protocol dhcp.
    void managerRoute(const std::string& gateway) {
        peer_->net.run(peer_->client,
                       {"ip", "-4", "route", "del", "default", "proto", "dhcp", "metric", "100"});
        client({"ip", "-4", "route", "add", "default", "via", gateway, "dev", peer_->clientVeth, "proto",
                "dhcp", "metric", "100"});
    }

    hv::test::TempDir dir_;
    const std::filesystem::path resolvConf_ = dir_ / "resolv.conf";
    std::unique_ptr<test::TunnelPeer> peer_;
    std::unique_ptr<UserDefaults> state_;
    test::RecordingObserver observer_;
    ResolvConfDnsBackend backend_{resolvConf_};
    NotificationCenter center_;
    std::unique_ptr<Wireguard> tunnel_;
};

TEST_F(DesktopNetworkTest, AManagersRouteStaysItsOwnAndFollowsAGatewayMove) {
    if (!peer_) return;
    client({"ip", "-4", "route", "del", "default"});
    managerRoute(test::TunnelPeer::serverIp);
    const auto before = snapshot();
    auto& tunnel = makeTunnel();
    inClient([&] { tunnel.startVpn(peer_->settings()); });
    ASSERT_EQ(observer_.events(), (std::vector<std::string>{"vpnStarting", "vpnStarted"}));
    inClient([&] { tunnel.stopVpn(); });
    EXPECT_EQ(snapshot(), before) << "a start and a stop leave the table as it was";

    // A second gateway on the same link, to which the manager moves its route while the tunnel is up.
    peer_->net.check(peer_->server, {"ip", "addr", "add", "198.51.100.3/24", "dev", peer_->serverVeth});
    observer_.clear();
    inClient([&] { tunnel.startVpn(peer_->settings()); });
    const auto name = tunnel.interfaceName();
    managerRoute("198.51.100.3");
    EXPECT_TRUE(waitForOutput({"ip", "-4", "route", "show", "198.51.100.1/32"}, "via 198.51.100.3", 5s))
        << client({"ip", "-4", "route", "show"});
    // Revived once a handshake pass has seen the peer, which a busy machine may reach before this line.
    EXPECT_THAT(tunnel.status(), testing::AnyOf(VPNStatus::connected, VPNStatus::revived));
    EXPECT_THAT(client({"ip", "-4", "route", "show", "default"}), HasSubstr("default dev " + name));
    inClient([&] { tunnel.stopVpn(); });
    EXPECT_EQ(client({"ip", "-4", "route", "show", "default"}),
              "default via 198.51.100.3 dev " + peer_->clientVeth + " proto dhcp metric 100 \n")
        << "exactly the manager's route, nothing beside it";
    EXPECT_EQ(client({"ip", "-4", "route", "show", "198.51.100.1/32"}), "");
}

TEST_F(DesktopNetworkTest, StaticIPv6SurvivesAndNoInterfaceCarriesIPv6BesideTheTunnel) {
    if (!peer_) return;
    // Static IPv6 on the client's link, with a default route, and a host beyond it on the server side.
    peer_->net.check(peer_->server,
                     {"ip", "addr", "add", "2001:db8:1::1/64", "dev", peer_->serverVeth, "nodad"});
    peer_->net.check(peer_->server, {"ip", "addr", "add", "2001:db8:2::1/128", "dev", "lo"});
    client({"ip", "addr", "add", "2001:db8:1::2/64", "dev", peer_->clientVeth, "nodad"});
    client({"ip", "-6", "route", "add", "default", "via", "2001:db8:1::1"});
    const auto ping6 = [&](const std::string& to) {
        return peer_->net.run(peer_->client, {"ping", "-6", "-c", "1", "-W", "1", to}).ok();
    };
    ASSERT_TRUE(ping6("2001:db8:2::1"));
    const auto before = snapshot();

    auto& tunnel = makeTunnel();
    inClient([&] { tunnel.startVpn(peer_->settings()); });
    ASSERT_EQ(observer_.events(), (std::vector<std::string>{"vpnStarting", "vpnStarted"}));
    EXPECT_FALSE(ping6("2001:db8:2::1")) << "IPv6 left beside the tunnel";
    // An interface that appears while the tunnel is up (a USB tether) brings its own IPv6 default route.
    const auto usb = peer_->net.addNamespace("usb");
    const auto tether = peer_->net.link({peer_->client, "", ""}, {usb, "", ""});
    peer_->net.check(usb, {"ip", "addr", "add", "2001:db8:5::1/64", "dev", tether.b, "nodad"});
    peer_->net.check(usb, {"ip", "addr", "add", "2001:db8:6::1/128", "dev", "lo"});
    client({"ip", "addr", "add", "2001:db8:5::2/64", "dev", tether.a, "nodad"});
    client({"ip", "-6", "route", "add", "default", "via", "2001:db8:5::1", "dev", tether.a, "metric", "50"});
    EXPECT_FALSE(ping6("2001:db8:6::1")) << "IPv6 left through the new interface";

    inClient([&] { tunnel.stopVpn(); });
    client({"ip", "link", "del", tether.a});
    EXPECT_EQ(snapshot(), before) << "the static IPv6 addresses and routes are still there";
    EXPECT_TRUE(ping6("2001:db8:2::1"));
}

// The wireguard-go serving `name` in the client namespace.
pid_t wireguardGoOf(const std::string& ns, const std::string& name) {
    std::istringstream pids(hv::test::runCommand({"ip", "netns", "pids", ns}).out);
    for (pid_t pid; pids >> pid;) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find("wireguard-go") != std::string::npos &&
            cmdline.find(std::string("\0", 1) + name + std::string("\0", 1)) != std::string::npos) {
            return pid;
        }
    }
    return -1;
}

TEST_F(DesktopNetworkTest, AKilledWireguardGoIsReportedOnceAndTheMachineIsPutBack) {
    if (!peer_) return;
    const auto before = client({"ip", "-4", "route", "show"});
    WireguardOptions options;
    options.handshakeInterval = options.socketInterval = 300ms;
    // Only the killed device is under test: a busy machine must not let the quick handshake passes call the
    // tunnel dead before the kill.
    options.handshakeMaxFails = 1000;
    auto& tunnel = makeTunnel(options);
    inClient([&] { tunnel.startVpn(peer_->settings()); });
    const auto name = tunnel.interfaceName();
    const pid_t device = wireguardGoOf(peer_->client, name);
    ASSERT_GT(device, 0);
    // The kill comes once the watch has had its first look, as it does after a tunnel's first seconds.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         tunnel.status() != VPNStatus::revived && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(tunnel.status(), VPNStatus::revived);
    observer_.clear();
    ::kill(device, SIGKILL);
    // Its socket file stays behind, refusing connections.
    ASSERT_TRUE(observer_.waitFor("vpnTunnelKilled", 3s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(observer_.events(), (std::vector<std::string>{"vpnStopping", "vpnTunnelKilled"}));
    EXPECT_TRUE(observer_.hasLine("info: WG - interface " + name + " was externaly removed."));
    EXPECT_EQ(client({"ip", "-4", "route", "show"}), before);
    EXPECT_FALSE(std::filesystem::exists(DeviceUAPI::socketPathFor(DeviceUAPI::defaultBasePath, name)));
    EXPECT_EQ(resolvConfText(), "nameserver 192.0.2.53\n");
}

TEST_F(DesktopNetworkTest, AStopWithNoTunnelPutsBackWhatAnEarlierHelperLeft) {
    if (!peer_) return;
    const auto before = snapshot();
    ASSERT_NO_FATAL_FAILURE(leaveATunnelUp());
    ASSERT_NE(snapshot(), before);
    observer_.clear();
    auto& later = makeTunnel();
    inClient([&] { later.stopVpn(); });
    EXPECT_EQ(observer_.events(), std::vector<std::string>{"vpnStopped"});
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(resolvConfText(), "nameserver 192.0.2.53\n");
    EXPECT_THAT(client({"ip", "-o", "link", "show"}), Not(HasSubstr("utun")));
}

// A helper killed while it puts the saved default route back leaves it saved for the next one: when the route
// goes back in, the state file still holds it; once it is back, it is forgotten. A route that could not go
// back stays saved too.
TEST_F(DesktopNetworkTest, TheSavedRouteIsForgottenOnlyOnceItIsBack) {
    if (!peer_) return;
    const auto before = snapshot();
    ASSERT_NO_FATAL_FAILURE(leaveATunnelUp());
    ASSERT_TRUE(state_->hasStoredValue(Wireguard::originalRouteKey));
    const auto refusing = dir_ / "refusing-ip";
    std::ofstream(refusing)
        << "#!/bin/sh\ncase \"$*\" in *'route replace default via'*) exit 2 ;; esac\nexec "
        << SystemTools{}.ip.string() << " \"$@\"\n";
    std::filesystem::permissions(refusing, std::filesystem::perms(0755));
    WireguardOptions refused;
    refused.tools.ip = refusing;
    auto& failing = makeTunnel(refused);
    inClient([&] { failing.recover(); });
    EXPECT_TRUE(state_->hasStoredValue(Wireguard::originalRouteKey));
    EXPECT_TRUE(observer_.hasLine(
        "error: WG - The saved default route could not be put back; kept for the next try"));
    // An `ip` that keeps a copy of the state file as it is when the default route goes back in.
    const auto ip = dir_ / "ip";
    const auto seen = dir_ / "state-as-the-route-went-back.json";
    std::ofstream(ip) << "#!/bin/sh\ncase \"$*\" in *'route replace default via'*) /bin/cp '"
                      << (dir_ / "state" / "defaults.json").string() << "' '" << seen.string()
                      << "' ;; esac\nexec " << SystemTools{}.ip.string() << " \"$@\"\n";
    std::filesystem::permissions(ip, std::filesystem::perms(0755));
    WireguardOptions options;
    options.tools.ip = ip;
    auto& later = makeTunnel(options);
    inClient([&] { later.recover(); });
    EXPECT_EQ(snapshot(), before);
    std::string saved;
    ASSERT_FALSE(readFile(seen, saved)) << "the default route was not put back";
    EXPECT_THAT(saved, HasSubstr(Wireguard::originalRouteKey));
    EXPECT_FALSE(state_->hasStoredValue(Wireguard::originalRouteKey));
}

// A static default route at metric 0, which the tunnel's own route replaces, beside a network manager's at
// metric 100 through another gateway. When the server's host route goes (as with a vanishing device or a
// link) the tunnel routes the server through the manager's gateway; the static route stays the one to put
// back, by a stop or by the recovery after a killed helper, and the host route goes from where it was set.
TEST_F(DesktopNetworkTest, AHiddenStaticRouteStaysTheOneToPutBackWhenTheServerIsReroutedElsewhere) {
    if (!peer_) return;
    peer_->net.check(peer_->server, {"ip", "addr", "add", "198.51.100.3/24", "dev", peer_->serverVeth});
    managerRoute("198.51.100.3");
    const auto before = snapshot();
    ASSERT_THAT(before, HasSubstr("default via 198.51.100.1 dev " + peer_->clientVeth + " \n"));
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the helper killed, then a new one" : "a stop");
        observer_.clear();
        auto& tunnel = makeTunnel();
        inClient([&] { tunnel.startVpn(peer_->settings()); });
        ASSERT_EQ(observer_.events(), (std::vector<std::string>{"vpnStarting", "vpnStarted"}));
        client({"ip", "-4", "route", "del", "198.51.100.1/32", "via", "198.51.100.1"});
        ASSERT_TRUE(waitForOutput({"ip", "-4", "route", "show", "198.51.100.1/32"}, "via 198.51.100.3", 5s))
            << client({"ip", "-4", "route", "show"});
        if (killed) {
            inClient([&] { tunnel_.reset(); });
            auto& later = makeTunnel();
            inClient([&] { later.recover(); });
        } else {
            inClient([&] { tunnel.stopVpn(); });
        }
        EXPECT_EQ(snapshot(), before);
        EXPECT_FALSE(state_->hasStoredValue(Wireguard::originalRouteKey));
    }
}

TEST_F(DesktopNetworkTest, APlantedRouteInTheStateFileDoesNotMoveTheDefaultRoute) {
    if (!peer_) return;
    peer_->net.check(peer_->server, {"ip", "addr", "add", "198.51.100.3/24", "dev", peer_->serverVeth});
    const auto before = client({"ip", "-4", "route", "show"});
    struct Case {
        std::string name;
        nlohmann::json saved;
    };
    for (const auto& c :
         {Case{"a gateway while the machine has its own default route",
               {{"gateway", "198.51.100.3"}, {"serverIp", "203.0.113.9"}}},
          Case{"a device that reads as an option",
               {{"gateway", "198.51.100.3"}, {"device", "-6"}, {"serverIp", "203.0.113.9"}}},
          Case{"a metric that is no number",
               {{"gateway", "198.51.100.3"}, {"metric", "0 table 7"}, {"serverIp", "203.0.113.9"}}}}) {
        SCOPED_TRACE(c.name);
        state_->set(Wireguard::originalRouteKey, c.saved);
        state_->set(Wireguard::createdInterfacesKey, nlohmann::json::array({"../../etc/x", "lo"}));
        ASSERT_TRUE(state_->synchronize());
        auto& tunnel = makeTunnel();
        inClient([&] { tunnel.recover(); });
        EXPECT_EQ(client({"ip", "-4", "route", "show"}), before);
        EXPECT_FALSE(state_->hasStoredValue(Wireguard::originalRouteKey));
        EXPECT_TRUE(client({"ip", "link", "show", "lo"}).find("lo") != std::string::npos);
    }
}

}  // namespace
}  // namespace hv::helper
