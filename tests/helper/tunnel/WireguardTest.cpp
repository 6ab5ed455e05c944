/*
 * Runs a real tunnel against the wireguard-go server of TunnelPeer and checks what it does to the
 * client's namespace: links, routes, resolver file, stored state and reported events. The fixture
 * enters that namespace around the tunnel's construction, start, stop and destruction, and runs
 * shell commands there through the peer's network fixture. Tests then disturb the server or the
 * routes and wait for an event or log line, often with intervals shortened through
 * WireguardOptions. One test swaps in an observer that also sends the lines over a socket pair, to
 * see how they are grouped. Without root or wireguard-go no peer is made and each test returns at
 * once.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "helper/ResolvConfDnsBackend.h"
#include "helper/Wireguard.h"
#include "helper/tunnel/RecordingObserver.h"
#include "helper/tunnel/ScopedNetns.h"
#include "helper/tunnel/TunnelPeer.h"
#include "ipc/Connection.h"
#include "ipc/HelperToolProtocol.h"
#include "ipc/Message.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace hv::helper {
namespace {

using namespace std::chrono_literals;

// The resolver file before a start. Tests compare the whole text after a stop, so a leftover or a
// lost line shows.
const std::string kResolvConf = "nameserver 192.0.2.53\noptions edns0\n";

// The tunnel's lines go over a connection as the helper relays them; the other end is the application's.
class RelayingObserver : public test::RecordingObserver {
  public:
    // One end of the pair goes to the connection; the other stays a plain descriptor that
    // readsUntil reads itself, because the grouping of bytes into reads is what the test is about.
    RelayingObserver() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        connection_ = ipc::Connection::adopt(fds[0]);
        // Nothing is sent towards this end, so both handlers are empty.
        connection_->resume([](std::string) {}, [] {});
        proxy_ = std::make_unique<ipc::HelperToolProxy>(connection_);
        application_ = fds[1];
    }
    // Ends the connection before closing the raw end, which no connection owns.
    ~RelayingObserver() override {
        connection_->invalidate();
        ::close(application_);
    }
    // This and the three overrides below record first and relay second, so waitFor and hasLine
    // work as with the base class. Events such as vpnStarted are not overridden and stay off the
    // socket, which is why readsUntil can take argument 0 of each message as a string.
    void logVerbose(const std::string& text) override {
        RecordingObserver::logVerbose(text);
        proxy_->logVerbose(text);
    }
    void logInfo(const std::string& text) override {
        RecordingObserver::logInfo(text);
        proxy_->logInfo(text);
    }
    void logDebug(const std::string& text) override {
        RecordingObserver::logDebug(text);
        proxy_->logDebug(text);
    }
    void logError(const std::string& text) override {
        RecordingObserver::logError(text);
        proxy_->logError(text);
    }

    // The lines of each read the application makes as they come, until one holds a line beginning with
    // `prefix`, or the timeout.
    std::vector<std::vector<std::string>> readsUntil(const std::string& prefix,
                                                     std::chrono::milliseconds timeout) {
        // One inner vector for each successful recv; the boundaries between them are the result
        // the caller examines.
        std::vector<std::vector<std::string>> reads;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Holds the start of a frame cut off by the end of a read. Its line then counts for the
        // read that completes it.
        std::string pending;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd in{application_, POLLIN, 0};
            // Waits in steps of 100 ms, so the deadline is looked at again even when nothing
            // arrives.
            if (::poll(&in, 1, 100) != 1) continue;
            char bytes[65536];
            const ssize_t n = ::recv(application_, bytes, sizeof(bytes), MSG_DONTWAIT);
            // Zero means the other end has closed, so waiting longer would bring nothing.
            if (n <= 0) break;
            pending.append(bytes, static_cast<std::size_t>(n));
            // Added even if no frame is complete yet, so an entry may be empty.
            auto& lines = reads.emplace_back();
            while (pending.size() >= 4) {
                const auto* h = reinterpret_cast<const unsigned char*>(pending.data());
                // The length is big-endian and does not count its own four bytes: 0, 0, 1, 2 means
                // 256 + 2 = 258 bytes of payload.
                const std::size_t size = (std::size_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
                if (pending.size() < 4 + size) break;
                const auto frame = ipc::decodeFrame(pending.substr(4, size), ipc::Direction::toApplication);
                pending.erase(0, 4 + size);
                // A frame that does not decode to a message is dropped without a line.
                if (const auto* message = std::get_if<ipc::Message>(&frame))
                    lines.push_back(std::get<std::string>(message->arguments.at(0)));
            }
            if (std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }))
                break;
        }
        // After a timeout or a close this holds what was read so far, possibly nothing, so the
        // caller must check that the last entry really has the prefix.
        return reads;
    }

  private:
    std::shared_ptr<ipc::Connection> connection_;
    std::unique_ptr<ipc::HelperToolProxy> proxy_;
    int application_ = -1;
};

// Owns the peer, the resolver file and the state that a tunnel works on. A test may make several
// tunnels one after another; they share all of these.
class WireguardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!hv::test::requireRoot() || !hv::test::requireTool("wireguard-go")) return;
        peer_ = std::make_unique<test::TunnelPeer>();
        std::ofstream(resolvConf_) << kResolvConf;
        state_ = std::make_unique<UserDefaults>(dir_ / "state" / "defaults.json");
    }
    // Runs also when a failed ASSERT has left the test before its stop. The tunnel is destroyed
    // inside the client's namespace so that any link or route it still removes is the client's and
    // not the host's.
    void TearDown() override {
        if (tunnel_) {
            test::ScopedNetns inside(peer_->client);
            tunnel_.reset();
        }
    }

    // Assigning the new tunnel destroys the previous one, but only after the new one is
    // constructed. A test therefore stops the old tunnel before it calls this again.
    Wireguard& makeTunnel(WireguardOptions options = {}) {
        test::ScopedNetns inside(peer_->client);
        tunnel_ = std::make_unique<Wireguard>(*state_, backend_, options, center_);
        tunnel_->setHelper(&observer_);
        return *tunnel_;
    }
    // The outcome is reported before this returns: tests read the events straight afterwards,
    // without waiting.
    void start(const VPNSettings& settings) {
        test::ScopedNetns inside(peer_->client);
        tunnel_->startVpn(settings);
    }
    void stop() {
        test::ScopedNetns inside(peer_->client);
        tunnel_->stopVpn();
    }
    // Gives standard output only and drops the exit status; where success matters, tests call the
    // network fixture's run or check directly.
    std::string client(const std::vector<std::string>& argv) {
        return peer_->net.run(peer_->client, argv).out;
    }
    std::string resolvConf() {
        std::string text;
        readFile(resolvConf_, text);
        return text;
    }
    // Sends up to five single pings with a second's wait each and returns at the first answer, so
    // a tunnel that is still settling gets about five seconds. The pings are also the traffic that
    // makes WireGuard set up a session if it has none.
    bool pingThroughTunnel() {
        for (int i = 0; i < 5; ++i) {
            if (peer_->net
                    .run(peer_->client, {"ping", "-c", "1", "-W", "1", test::TunnelPeer::serverTunnelIp})
                    .ok()) {
                return true;
            }
        }
        return false;
    }

    // The order of these members matters. resolvConf_ is built from dir_ and backend_ from
    // resolvConf_, and destruction runs in reverse, so the tunnel goes before the observers, the
    // backend and the state it was given.
    hv::test::TempDir dir_;
    const std::filesystem::path resolvConf_ = dir_ / "resolv.conf";
    std::unique_ptr<test::TunnelPeer> peer_;
    std::unique_ptr<UserDefaults> state_;
    test::RecordingObserver observer_;
    std::unique_ptr<RelayingObserver> relay_;  // outlives the tunnel, which may report to it
    ResolvConfDnsBackend backend_{resolvConf_};
    NotificationCenter center_;
    std::unique_ptr<Wireguard> tunnel_;
};

TEST_F(WireguardTest, StartBringsTheTunnelUpAndStopPutsTheMachineBack) {
    if (!peer_) return;
    auto& tunnel = makeTunnel();
    // Taken before the start, to be compared with the route that the stop puts back.
    const auto defaultBefore = client({"ip", "-4", "route", "show", "default"});
    start(peer_->settings());
    ASSERT_EQ(observer_.events(), (std::vector<std::string>{"vpnStarting", "vpnStarted"}));
    EXPECT_EQ(tunnel.status(), VPNStatus::connected);
    const auto name = tunnel.interfaceName();
    ASSERT_FALSE(name.empty());

    const auto link = client({"ip", "-o", "link", "show", "dev", name});
    EXPECT_NE(link.find("mtu 1280"), std::string::npos) << link;
    // With its comma the text matches the UP flag but not LOWER_UP, which ip prints in the same
    // list.
    EXPECT_NE(link.find(",UP"), std::string::npos) << link;
    EXPECT_NE(client({"ip", "-o", "-4", "addr", "show", "dev", name}).find("inet 10.8.0.2/32"),
              std::string::npos);
    const auto routes = client({"ip", "-4", "route", "show"});
    // The two /1 routes cover all of IPv4 between them and, being more specific, win over any
    // default route whatever its metric. The host route keeps the encrypted packets to the server
    // on the physical link; without it they would be sent into the tunnel that produced them.
    for (const std::string& expected :
         {"default dev " + name, "0.0.0.0/1 dev " + name, "128.0.0.0/1 dev " + name,
          "198.51.100.1 via 198.51.100.1 dev " + peer_->clientVeth}) {
        EXPECT_NE(routes.find(expected), std::string::npos) << expected << " missing from\n" << routes;
    }
    EXPECT_NE(resolvConf().find("nameserver 10.8.0.1\n"), std::string::npos) << resolvConf();
    EXPECT_TRUE(state_->hasStoredValue(DnsSettings::serviceSettingsKey));
    // IPv6 is blocked by routes, not switched off on the interfaces.
    EXPECT_EQ(client({"ip", "-6", "route", "show", "type", "unreachable"}),
              "unreachable ::/1 dev lo metric 1024 pref medium\nunreachable 8000::/1 dev lo metric 1024 pref "
              "medium\n");
    EXPECT_EQ(client({"cat", "/proc/sys/net/ipv6/conf/" + peer_->clientVeth + "/disable_ipv6"}), "0\n");

    ASSERT_TRUE(pingThroughTunnel());
    // Asks the device itself over its socket. If it gives no reply the text is empty, and at()
    // below throws and fails the test.
    const auto handshake = DeviceUAPI::parseUAPIResponse(
        DeviceUAPI::exchange(DeviceUAPI::socketPathFor(DeviceUAPI::defaultBasePath, name), "get=1\n", nullptr)
            .value_or(""));
    EXPECT_NE(handshake.at("last_handshake_time_sec"), "0");

    observer_.clear();
    stop();
    EXPECT_EQ(observer_.events(), (std::vector<std::string>{"vpnStopping", "vpnStopped"}));
    EXPECT_EQ(tunnel.status(), VPNStatus::disconnected);
    EXPECT_FALSE(peer_->net.run(peer_->client, {"ip", "link", "show", "dev", name}).ok());
    // From here on the stop must have undone each change: device, routes, resolver file and the
    // stored keys.
    EXPECT_EQ(client({"ip", "-4", "route", "show", "default"}), defaultBefore);
    EXPECT_EQ(client({"ip", "-4", "route", "show", "198.51.100.1/32"}), "")
        << "host route to the server left";
    EXPECT_EQ(resolvConf(), kResolvConf);
    EXPECT_FALSE(state_->hasStoredValue(DnsSettings::serviceSettingsKey));
    EXPECT_FALSE(state_->hasStoredValue(Wireguard::createdInterfacesKey));
    EXPECT_FALSE(state_->hasStoredValue(Wireguard::originalRouteKey));
    EXPECT_EQ(client({"ip", "-6", "route", "show", "type", "unreachable"}), "");

    // With nothing left to undo, a second stop reports vpnStopped alone, without vpnStopping.
    observer_.clear();
    stop();
    EXPECT_EQ(observer_.events(), std::vector<std::string>{"vpnStopped"});
}

// Each block makes its own tunnel on the same peer and stops it at the end, so that the next block
// finds the network as it was.
TEST_F(WireguardTest, FailedStartsReportTheirReasonAndKeepWhatTheySet) {
    if (!peer_) return;
    {
        SCOPED_TRACE("second start");
        makeTunnel();
        start(peer_->settings());
        observer_.clear();
        start(peer_->settings());
        // The refusal comes without vpnStarting, and the running tunnel stays connected.
        EXPECT_EQ(observer_.events(), std::vector<std::string>{"vpnStarted: Fatal: Wrong state"});
        EXPECT_EQ(tunnel_->status(), VPNStatus::connected);
        stop();
    }
    {
        SCOPED_TRACE("missing wireguard-go");
        WireguardOptions options;
        options.wireguardGoPath = "/nonexistent/wireguard-go";
        makeTunnel(options);
        observer_.clear();
        start(peer_->settings());
        EXPECT_EQ(observer_.events(),
                  (std::vector<std::string>{"vpnStarting", "vpnStarted: unable to create wireguard device"}));
        // A failed start leaves the status at dead, not disconnected; it still needs a stop.
        EXPECT_EQ(tunnel_->status(), VPNStatus::dead);
        stop();
    }
    {
        SCOPED_TRACE("no default route");
        makeTunnel();
        // Removed before the start. The device is already created when the missing gateway is
        // noticed, while DNS is not yet touched, and the checks below hold both halves of that
        // order.
        peer_->net.check(peer_->client, {"ip", "route", "del", "default"});
        observer_.clear();
        start(peer_->settings());
        EXPECT_EQ(observer_.events(), (std::vector<std::string>{
                                          "vpnStarting", "vpnStarted: Unable to determine default gateway"}));
        EXPECT_EQ(tunnel_->status(), VPNStatus::dead);
        EXPECT_EQ(resolvConf(), kResolvConf) << "DNS must stay as it was";
        EXPECT_FALSE(tunnel_->interfaceName().empty()) << "the device stays until stopVpn";
        stop();
        // The next block needs a gateway again.
        peer_->net.check(peer_->client, {"ip", "route", "add", "default", "via", test::TunnelPeer::serverIp});
    }
    {
        SCOPED_TRACE("configuration the device refuses");
        WireguardOptions options;
        // Short intervals let a watcher report within the two seconds allowed below.
        options.handshakeInterval = options.socketInterval = 200ms;
        makeTunnel(options);
        // The listening port is taken in the client's network, so the device refuses it.
        int busy = -1;
        {
            // A socket belongs to the namespace it was made in, so it keeps the port taken there
            // after this scope ends and until it is closed.
            test::ScopedNetns inside(peer_->client);
            busy = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(51820);
            ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        observer_.clear();
        start(peer_->settings());
        ::close(busy);
        // 98 is the system's number for an address in use, and the device replies with it negated.
        // The refusal comes last, after routes and DNS are set.
        EXPECT_EQ(observer_.events(),
                  (std::vector<std::string>{"vpnStarting", "vpnStarted: errno: -98 Address already in use"}));
        EXPECT_NE(resolvConf().find("nameserver 10.8.0.1"), std::string::npos) << "everything else is set";
        // Accepts the line whether it comes during the wait or is already recorded.
        EXPECT_TRUE(observer_.waitFor("info: WG status: revived", 2s) ||
                    observer_.hasLine("info: WG status: revived"))
            << "the watchers run after a refused configuration";
        stop();
        EXPECT_EQ(resolvConf(), kResolvConf);
    }
}

TEST_F(WireguardTest, WatchersReportADeadPeerItsReturnAndADeletedSocket) {
    if (!peer_) return;
    WireguardOptions options;
    // Three failed passes of 300 ms take about 0.9 s, well inside the 5 s the test waits.
    options.handshakeInterval = 300ms;
    options.handshakeMaxFails = 3;
    options.socketInterval = 300ms;
    auto& tunnel = makeTunnel(options);
    start(peer_->settings());
    ASSERT_TRUE(pingThroughTunnel());

    peer_->removeClientPeer();
    ASSERT_TRUE(observer_.waitFor("vpnTunnelDead", 5s));
    EXPECT_EQ(tunnel.status(), VPNStatus::dead);
    // Adding the client back makes the server start a handshake, so the tunnel can revive without
    // traffic from this side.
    peer_->restoreClientPeer();
    ASSERT_TRUE(observer_.waitFor("vpnTunnelRevived", 5s));
    EXPECT_TRUE(pingThroughTunnel());

    observer_.clear();
    const auto name = tunnel.interfaceName();
    const auto deletedAt = std::chrono::steady_clock::now();
    // Only the socket's file is deleted; nobody calls stop. The tunnel has to notice the loss and
    // clean up by itself.
    std::filesystem::remove(DeviceUAPI::socketPathFor(DeviceUAPI::defaultBasePath, name));
    ASSERT_TRUE(observer_.waitFor("vpnTunnelKilled", 3s));
    const auto noticed = std::chrono::steady_clock::now() - deletedAt;
    // Five passes of the 300 ms socket watch.
    EXPECT_LT(noticed, 1500ms);
    // A tunnel lost this way ends with vpnTunnelKilled in place of vpnStopped.
    EXPECT_EQ(observer_.events(), (std::vector<std::string>{"vpnStopping", "vpnTunnelKilled"}));
    EXPECT_TRUE(observer_.hasLine("info: WG - interface " + name + " was externaly removed."));
    EXPECT_EQ(tunnel.status(), VPNStatus::disconnected);
    EXPECT_EQ(resolvConf(), kResolvConf);
    EXPECT_NE(client({"ip", "-4", "route", "show", "default"}).find("via 198.51.100.1"), std::string::npos);
}

// A handshake pass logs its look at the device and the count of passes without a new handshake; the two
// reach the application together, in one read, rather than waking it once a line.
TEST_F(WireguardTest, TheLinesOfAHandshakePassReachTheApplicationInOneRead) {
    if (!peer_) return;
    WireguardOptions options;
    options.handshakeInterval = 300ms;
    auto& tunnel = makeTunnel(options);
    relay_ = std::make_unique<RelayingObserver>();
    // Replaces the observer that makeTunnel has set, before the start, so that all lines of the
    // run go over the socket.
    tunnel.setHelper(relay_.get());
    start(peer_->settings());
    ASSERT_TRUE(relay_->waitFor("vpnStarted", 10s));

    // Stops short of the number, which differs from pass to pass.
    const std::string count = "WG - no handshake count ";
    // Two passes are checked, as the lines of a single one could share a read by chance.
    for (int pass = 0; pass < 2; ++pass) {
        const auto reads = relay_->readsUntil(count, 5s);
        ASSERT_FALSE(reads.empty());
        // readsUntil ends at the read that holds the count, so that is the last one.
        const auto& lines = reads.back();
        const auto counted = std::find_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.rfind(count, 0) == 0; });
        ASSERT_NE(counted, lines.end()) << "no pass within 5 s";
        // A count that is first in its read means the line before it was delivered separately,
        // which is the failure this test looks for.
        EXPECT_TRUE(counted != lines.begin() && *(counted - 1) == "DeviceUAPI - get()")
            << "the look at the device came in an earlier read than the count of pass " << pass;
    }
    stop();
}

TEST_F(WireguardTest, ADefaultRouteChangeSetsTheTunnelRoutesAgain) {
    if (!peer_) return;
    auto& tunnel = makeTunnel();
    start(peer_->settings());
    const auto name = tunnel.interfaceName();
    // Something (a network manager) puts the physical default route back.
    peer_->net.check(peer_->client, {"ip", "route", "replace", "default", "via", test::TunnelPeer::serverIp});
    // Looks at the recorded lines up to 50 times, 50 ms apart, which gives the tunnel about 2.5 s.
    ASSERT_TRUE(observer_.waitFor("debug: WG - trying to set routes succeeded", 0ms) || [&] {
        for (int i = 0; i < 50 && !observer_.hasLine("debug: WG - trying to set routes succeeded"); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return observer_.hasLine("debug: WG - trying to set routes succeeded");
    }());
    // Comparing the whole output also shows that no second default route is left beside the
    // tunnel's.
    EXPECT_EQ(client({"ip", "-4", "route", "show", "default"}), "default dev " + name + " scope link \n");
    EXPECT_EQ(tunnel.status(), VPNStatus::connected);

    // The tunnel's own route is the sole default by now, so deleting it leaves no gateway to work
    // with, and the tunnel turns dead instead of setting its routes again.
    peer_->net.check(peer_->client, {"ip", "route", "del", "default"});
    ASSERT_TRUE(observer_.waitFor("vpnTunnelDead", 3s));
    EXPECT_TRUE(observer_.hasLine("error: WG - no gateway"));
    stop();
}

// A device is up before any handshake: the start waits for the first one, and a server that never answers
// (here: it does not know our key) fails the start instead of reading as connected.
TEST_F(WireguardTest, TheStartWaitsForTheFirstHandshake) {
    if (!peer_) return;
    WireguardOptions options;
    options.firstHandshakeTimeout = 1500ms;
    auto& tunnel = makeTunnel(options);
    auto silent = peer_->settings();
    // The public half of a fresh pair: the server holds another key, so it ignores handshakes made
    // for this one.
    silent.serverKey = test::makeKeyPair().second;
    const auto begun = std::chrono::steady_clock::now();
    start(silent);
    const auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(
        observer_.events(),
        (std::vector<std::string>{"vpnStarting", "vpnStarted: no handshake with the server within 1500 ms"}));
    EXPECT_EQ(tunnel.status(), VPNStatus::dead);
    // A shorter wait would mean that the start gave up before its time was over.
    EXPECT_GE(waited, 1500ms);
    const auto name = tunnel.interfaceName();
    EXPECT_NE(client({"ip", "-4", "route", "show", "default"}).find("dev " + name), std::string::npos)
        << "a failed start keeps the traffic in the tunnel until it is stopped";
    stop();

    observer_.clear();
    // The same tunnel object must be usable again after a failed start and a stop.
    start(peer_->settings());
    ASSERT_EQ(observer_.events(), (std::vector<std::string>{"vpnStarting", "vpnStarted"}));
    const auto state = DeviceUAPI::parseUAPIResponse(
        DeviceUAPI::exchange(DeviceUAPI::socketPathFor(DeviceUAPI::defaultBasePath, tunnel.interfaceName()),
                             "get=1\n", nullptr)
            .value_or(""));
    EXPECT_NE(state.at("last_handshake_time_sec"), "0") << "reported started before any handshake";
    stop();
}

// A server that stops answering is found by the traffic it leaves unanswered, long before the handshake is
// old; the tunnel comes back once the server answers again.
TEST_F(WireguardTest, AServerThatStopsAnsweringIsDeadWithinTheStallBound) {
    if (!peer_) return;
    WireguardOptions options;
    // Looks every 200 ms and allows 2 s of silence; that limit appears as 2000 ms in the log line
    // below.
    options.stallInterval = 200ms;
    options.stallTimeout = 2s;
    auto& tunnel = makeTunnel(options);
    start(peer_->settings());
    ASSERT_TRUE(pingThroughTunnel());

    peer_->removeClientPeer();
    const auto silentAt = std::chrono::steady_clock::now();
    // Traffic that goes unanswered, as an application's would.
    peer_->net.run(peer_->client,
                   {"ping", "-c", "2", "-i", "0.5", "-W", "1", test::TunnelPeer::serverTunnelIp});
    ASSERT_TRUE(observer_.waitFor("vpnTunnelDead", 10s));
    const auto detected = std::chrono::steady_clock::now() - silentAt;
    // The lower bound shows that the full silence was waited out; the upper one excludes the
    // slower handshake watch.
    EXPECT_GE(detected, 2s);
    EXPECT_LT(detected, 8s) << "the handshake watch (15 s passes) must not be what found it";
    EXPECT_EQ(tunnel.status(), VPNStatus::dead);
    EXPECT_TRUE(observer_.hasLine("info: WG - the server has not answered for 2000 ms"));

    peer_->restoreClientPeer();
    ASSERT_TRUE(observer_.waitFor("vpnTunnelRevived", 10s));
    EXPECT_TRUE(pingThroughTunnel());
    stop();
}

// The uplink goes down and comes back with the same default route (a network manager's, which the tunnel's
// own route does not replace): the server's host route, which went with the link, is set again.
TEST_F(WireguardTest, ALinkThatComesBackGetsTheServerRouteAgain) {
    if (!peer_) return;
    // Routes of different metrics exist side by side. With the manager's at 100, the tunnel's
    // default is added next to it, whereas one of equal metric would be replaced.
    peer_->net.check(peer_->client, {"ip", "route", "del", "default"});
    const std::vector<std::string> managersRoute = {
        "ip", "route", "add", "default", "via", test::TunnelPeer::serverIp, "metric", "100"};
    peer_->net.check(peer_->client, managersRoute);
    makeTunnel();
    start(peer_->settings());
    // Asking for the exact /32 leaves out wider routes that also cover the address, such as the
    // link's own subnet.
    const auto serverRoute = [&] {
        return client({"ip", "-4", "route", "show", "exact", "198.51.100.1/32", "type", "unicast"});
    };
    ASSERT_NE(serverRoute(), "");

    peer_->net.check(peer_->client, {"ip", "link", "set", peer_->clientVeth, "down"});
    ASSERT_EQ(serverRoute(), "") << "the route goes with the link";
    peer_->net.check(peer_->client, {"ip", "link", "set", peer_->clientVeth, "up"});
    // The default route was lost with the link as well, so it is added again as a network manager
    // would.
    peer_->net.check(peer_->client, managersRoute);
    bool back = false;
    // Up to 60 looks, 50 ms apart: about 3 s.
    for (int i = 0; i < 60 && !back; ++i, std::this_thread::sleep_for(50ms)) back = !serverRoute().empty();
    EXPECT_TRUE(back) << client({"ip", "-4", "route", "show"});
    EXPECT_TRUE(pingThroughTunnel());
    stop();
}

// The physical default route a tunnel took over is that tunnel's own: after a stop, a later start that fails
// before it has read the route, then its stop, must not put back the earlier one (the network has changed
// since: here a network manager's route at metric 100 took over).
TEST_F(WireguardTest, AFailedStartsStopPutsBackNoRouteOfAnEarlierTunnel) {
    if (!peer_) return;
    auto& tunnel = makeTunnel();
    start(peer_->settings());
    ASSERT_EQ(tunnel.status(), VPNStatus::connected);
    stop();

    // Changes the network between the two starts. If the second stop put the first tunnel's route
    // back, a default without the metric would stand beside this one.
    peer_->net.check(peer_->client, {"ip", "route", "del", "default"});
    peer_->net.check(peer_->client,
                     {"ip", "route", "add", "default", "via", test::TunnelPeer::serverIp, "metric", "100"});
    const auto routesBefore = client({"ip", "-4", "route", "show"});
    auto ownAddress = peer_->settings();
    // The server's address is now the client's own, which makes the start fail before it reads the
    // default route.
    ownAddress.serverIp = test::TunnelPeer::clientIp;
    observer_.clear();
    start(ownAddress);
    ASSERT_EQ(observer_.events(),
              (std::vector<std::string>{"vpnStarting", "vpnStarted: the server " +
                                                           std::string(test::TunnelPeer::clientIp) +
                                                           " is an address of this machine"}));
    stop();
    // The whole table is compared, so an added route shows as well as a missing one.
    EXPECT_EQ(client({"ip", "-4", "route", "show"}), routesBefore);
}

}  // namespace
}  // namespace hv::helper
