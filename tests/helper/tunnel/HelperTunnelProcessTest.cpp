// The helper executable in the client namespace of a TunnelPeer, on a socket in a temp folder, with this test
// program as its allowed client: tunnels through the real service, its state file and its resolver file.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "helper/DeviceUAPI.h"
#include "helper/VPNSettings.h"
#include "helper/tunnel/TunnelPeer.h"
#include "ipc/HelperConnection.h"
#include "ipc/Selector.h"
#include "platform/AtomicFile.h"
#include "support/BackgroundProcess.h"
#include "support/ReportRecorder.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace hv::helper {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSubsetOf;
using ::testing::Not;
namespace fs = std::filesystem;

const std::string kHelperResolvConf = "nameserver 192.0.2.53\nsearch example.org\noptions edns0\n";

// The reports among the lines, without the log lines.
std::vector<std::string> events(const std::vector<std::string>& lines) {
    // rfind with position 0 matches only at the start of the line: "logInfo:WG - VPN started" is
    // dropped, "vpnStarting" is kept.
    std::vector<std::string> result;
    for (const auto& line : lines) {
        if (line.rfind("log", 0) != 0) result.push_back(line);
    }
    return result;
}

// Whether `expected` appears in `lines` in this order (other lines may come between).
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    // Each search begins just after the previous match, so an entry expected twice must occur
    // twice. For the lines a, b, a the expectation b, a holds, while a, a, b fails because nothing
    // follows the second a. An empty expectation holds.
    auto it = lines.begin();
    for (const auto& line : expected) {
        it = std::find(it, lines.end(), line);
        if (it == lines.end()) return false;
        ++it;
    }
    return true;
}

// Holds the network peer, the helper process and the connection to it. A test may end the helper
// and start another one on the same files. When root or a tool is lacking, peer_ stays null, which
// is why each test returns at once on a null peer_.
class HelperTunnelProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!hv::test::requireRoot() || !hv::test::requireTool("wireguard-go") ||
            !hv::test::requireTool("ping")) {
            return;
        }
        peer_ = std::make_unique<test::TunnelPeer>();
        // A returned value that tests true means the write failed.
        ASSERT_FALSE(writeFileAtomically(resolvConf(), kHelperResolvConf));
        // Read before any helper runs, so it is the route that a stop has to bring back.
        defaultRouteBefore_ = client({"ip", "-4", "route", "show", "default"});
    }
    // The connection goes first, then the helper, while the namespace and the temp folder they use
    // still exist.
    void TearDown() override {
        connection_.reset();
        helper_.reset();
    }

    fs::path socket() const { return dir_ / "helper.sock"; }
    fs::path resolvConf() const { return dir_ / "resolv.conf"; }
    // The path stays the same for each helper of a test, which is how a new one finds what a
    // killed one had saved.
    fs::path stateFile() const { return dir_ / "state/defaults.json"; }

    // Starts the helper inside the client namespace and connects to it.
    void startHelper() {
        // The output goes away with the old process object, so it is copied before that object is
        // replaced.
        if (helper_)
            earlierHelpers_ += "---- helper " + std::to_string(helper_->pid()) + "\n" + helper_->output();
        // The new process is spawned before the assignment drops the old one, so callers first
        // wait for the old helper to end. The path given for --client is this test program's own,
        // read from /proc/self/exe, so that the helper accepts its connection.
        helper_ = std::make_unique<hv::test::BackgroundProcess>(
            std::vector<std::string>{HV_HELPER_EXE, "--socket", socket().string(), "--client",
                                     fs::read_symlink("/proc/self/exe").string(), "--state",
                                     stateFile().string(), "--resolv-conf", resolvConf().string()},
            hv::test::SpawnOptions{peer_->client, {}, {}});
        // A new recorder for each helper keeps late reports of the old connection out of the new
        // lists.
        recorder_ = std::make_shared<hv::test::ReportRecorder>();
        // A socket file left by a killed helper refuses connections until the new one has replaced it.
        for (int i = 0; i < 500 && !connection_; ++i) {
            // Up to 500 tries with 10 ms between them give the helper about 5 seconds to listen.
            // The loop runs only while connection_ is null, so callers must reset an old
            // connection before they come here.
            auto connected = ipc::HelperConnection::connect(socket(), recorder_);
            if (auto* connection = std::get_if<0>(&connected)) {
                connection_ = std::move(*connection);
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        ASSERT_TRUE(connection_) << helper_->output();
        // An open socket does not yet mean that the helper accepts this client. Only an answered
        // request shows it, so the start counts as done once the version has come back.
        std::promise<std::optional<std::string>> version;
        connection_->getVersionWithCompletion([&](std::optional<std::string> v) { version.set_value(v); });
        auto answer = version.get_future();
        ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
        ASSERT_EQ(answer.get(), "29") << "refused by the client check";
        // Removes what was reported so far, so that a test comparing whole lists sees only the
        // reports of its own requests.
        recorder_->take();
    }

    std::vector<std::string> startTunnel() {
        connection_->startVpnWith(encodeVPNSettings(peer_->settings()));
        return recorder_->takeUntil("vpnStartedWithFailReason:", 20s);
    }
    // Also usable with no tunnel up, because the helper reports vpnStopped in that case as well.
    std::vector<std::string> stopTunnel() {
        connection_->stopVpn();
        return recorder_->takeUntil("vpnStopped", 20s);
    }

    // Only the output is returned, not the exit status, so a command that fails looks like one
    // that printed little or nothing.
    std::string client(const std::vector<std::string>& argv) {
        return peer_->net.run(peer_->client, argv).out;
    }
    // The interface the client's default route leaves by (the tunnel's), or the empty text.
    std::string tunnelInterface() {
        // A route through a gateway starts with "default via" and is turned away by the prefix
        // test. In "default dev utun0 scope link" the text " dev " is found at 7, the name starts
        // at 7 + 5 = 12, and the next blank ends it, giving utun0.
        const auto route = client({"ip", "-4", "route", "show", "default"});
        const auto dev = route.find(" dev ");
        if (route.rfind("default dev ", 0) != 0 || dev == std::string::npos) return {};
        const auto name = route.substr(dev + 5);
        return name.substr(0, name.find_first_of(" \n"));
    }
    // Each try sends one packet and waits at most a second for the reply. Several tries allow for
    // a packet lost while the tunnel settles; where no reply is expected, all of them are used up.
    bool ping(const std::vector<std::string>& options, const std::string& address, int tries) {
        std::vector<std::string> argv = {"ping", "-c", "1", "-W", "1"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(address);
        for (int i = 0; i < tries; ++i) {
            if (peer_->net.run(peer_->client, argv).ok()) return true;
        }
        return false;
    }
    std::string resolvConfText() {
        std::string text;
        readFile(resolvConf(), text);
        return text;
    }
    // Parsing with exceptions off turns a missing or broken file into a discarded value, for which
    // contains() is false.
    nlohmann::json state() {
        std::string text;
        readFile(stateFile(), text);
        return nlohmann::json::parse(text, nullptr, false);
    }
    // The helper's description of its tunnel, or "(no answer)".
    std::string describe() {
        std::promise<std::string> answer;
        connection_->request(ipc::selector::getVpnDescriptionWithCompletion, {},
                             [&](std::optional<ipc::Argument> reply) {
                                 // A missing reply and a reply that is not text both end as "(no
                                 // answer)", the same as no reply within 5 seconds.
                                 const auto* text = reply ? std::get_if<std::string>(&*reply) : nullptr;
                                 answer.set_value(text ? *text : "(no answer)");
                             });
        auto future = answer.get_future();
        return future.wait_for(5s) == std::future_status::ready ? future.get() : "(no answer)";
    }
    // Takes the request as a member pointer, so any request without arguments fits. `answer` is
    // the beginning of the report to wait for, since the value after the colon is not known in
    // advance.
    std::vector<std::string> ask(bool (ipc::HelperConnection::*call)(), const std::string& answer) {
        ((*connection_).*call)();
        return recorder_->takeUntil(answer, 10s);
    }

    hv::test::TempDir dir_;
    std::unique_ptr<test::TunnelPeer> peer_;
    std::string defaultRouteBefore_;
    std::unique_ptr<hv::test::BackgroundProcess> helper_;
    std::string earlierHelpers_;  // the output of the helpers this test ended, for a failure's report
    // Shared with the connection, which delivers its reports here.
    std::shared_ptr<hv::test::ReportRecorder> recorder_;
    std::unique_ptr<ipc::HelperConnection> connection_;
};

TEST_F(HelperTunnelProcessTest, StartCarriesTrafficInOrderAndStopPutsTheMachineBack) {
    if (!peer_) return;
    // A failed ASSERT inside startHelper leaves only that function. This wrapper ends the test as
    // well, which would otherwise go on with a null connection.
    ASSERT_NO_FATAL_FAILURE(startHelper());
    const auto started = startTunnel();
    EXPECT_EQ(events(started), (std::vector<std::string>{"vpnStarting", "vpnStartedWithFailReason:<none>"}));
    EXPECT_TRUE(inOrder(
        started,
        {"logVerbose:startVpn(with:)", "logInfo:WG status: connecting", "logVerbose:vpnStarting()",
         "vpnStarting", "logDebug:WG - Configuring network", "logDebug:WG - Configuring DNS: [\"10.8.0.1\"]",
         "logDebug:WG - Configuring wireguard", "logInfo:WG status: connected", "logInfo:WG - VPN started",
         "logVerbose:vpnStarted(failReason:)", "vpnStartedWithFailReason:<none>"}))
        << ::testing::PrintToString(started);

    // Taken while the tunnel is up: after the stop the default route no longer names it, yet the
    // checks below need the name to show that the device and its socket are gone.
    const auto name = tunnelInterface();
    ASSERT_THAT(name, ::testing::StartsWith("utun"));
    EXPECT_TRUE(ping({}, test::TunnelPeer::serverTunnelIp, 5)) << "no ping through " << name;
    EXPECT_THAT(resolvConfText(), HasSubstr("nameserver 10.8.0.1\n"));
    EXPECT_EQ(fs::status(stateFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(state().contains("ServiceSettings"));
    // What a support report holds of the tunnel: what only root can read, and no key.
    const auto description = describe();
    EXPECT_THAT(description, HasSubstr("status: connected\ninterface: " + name + "\n"));
    EXPECT_THAT(description, HasSubstr("  endpoint: 198.51.100.1:51820\n  allowed ips: 0.0.0.0/0\n"));
    EXPECT_THAT(description, HasSubstr(" seconds ago\n"));
    const auto settings = peer_->settings();
    // Looking for the first 12 characters also catches a key that is printed in shortened form.
    for (const auto& key : {settings.privateKey, settings.serverKey})
        EXPECT_THAT(description, Not(HasSubstr(key.substr(0, 12))));

    EXPECT_EQ(events(stopTunnel()), (std::vector<std::string>{"vpnStopping", "vpnStopped"}));
    EXPECT_EQ(describe(), "status: disconnected\n");
    EXPECT_EQ(client({"ip", "-4", "route", "show", "default"}), defaultRouteBefore_);
    EXPECT_EQ(resolvConfText(), kHelperResolvConf);
    EXPECT_FALSE(peer_->net.run(peer_->client, {"ip", "link", "show", "dev", name}).ok());
    EXPECT_FALSE(fs::exists(DeviceUAPI::socketPathFor(DeviceUAPI::defaultBasePath, name)));
    EXPECT_FALSE(state().contains("ServiceSettings"));
    EXPECT_FALSE(state().contains("OriginalRoute"));
    // A stopped tunnel leaves the helper nothing to do: it ends within a slice.
    EXPECT_EQ(helper_->wait(8s), 0) << helper_->output();
}

TEST_F(HelperTunnelProcessTest, AfterAKillWithATunnelUpTheNextStartPutsTheSavedDnsBackFirst) {
    if (!peer_) return;
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_EQ(events(startTunnel()).back(), "vpnStartedWithFailReason:<none>");
    // The device is served by wireguard-go, a process of its own, so it stays when the helper is
    // killed.
    const auto orphan = tunnelInterface();
    // startHelper connects only when there is no connection, so the dead helper's one has to go
    // before the next start.
    connection_.reset();
    ::kill(helper_->pid(), SIGKILL);
    // A process ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
    ASSERT_EQ(helper_->wait(5s), 128 + SIGKILL);
    // What the killed helper left: the tunnel's resolver file, and the user's saved in the state file.
    ASSERT_THAT(resolvConfText(), HasSubstr("nameserver 10.8.0.1\n"));
    ASSERT_EQ(state()["ServiceSettings"][0]["fileContents"], kHelperResolvConf);
    // The default route now names only the tunnel device, so this record is where the next helper
    // learns the former gateway.
    ASSERT_EQ(state()["OriginalRoute"]["gateway"], test::TunnelPeer::serverIp);
    ASSERT_EQ(client({"ip", "-4", "route", "show", "default"}), "default dev " + orphan + " scope link \n");

    ASSERT_NO_FATAL_FAILURE(startHelper());
    const auto started = startTunnel();
    EXPECT_EQ(events(started), (std::vector<std::string>{"vpnStarting", "vpnStartedWithFailReason:<none>"}))
        << ::testing::PrintToString(started);
    // The order matters: an update before the restore would save the dead tunnel's resolver file
    // as if it were the user's.
    EXPECT_TRUE(inOrder(started, {"logDebug:WG - Restoring DNS Servers and Search Domains",
                                  "logDebug:WG - Updating DNS Servers and Search Domains"}));
    // Saved anew after the restore: still the user's file, not the dead tunnel's.
    EXPECT_EQ(state()["ServiceSettings"][0]["fileContents"], kHelperResolvConf);
    EXPECT_TRUE(ping({}, test::TunnelPeer::serverTunnelIp, 5));

    EXPECT_EQ(events(stopTunnel()), (std::vector<std::string>{"vpnStopping", "vpnStopped"}));
    EXPECT_EQ(resolvConfText(), kHelperResolvConf);
    EXPECT_EQ(client({"ip", "-4", "route", "show", "default"}), defaultRouteBefore_);
    EXPECT_THAT(client({"ip", "-o", "link", "show"}), Not(HasSubstr("utun")))
        << "the killed helper's " << orphan;
    // The tunnel's own packets to the server must travel outside the tunnel, by a route to that
    // single address. None may be left, whether from the killed helper or from its successor.
    EXPECT_EQ(client({"ip", "-4", "route", "show", "198.51.100.1/32"}), "");
    EXPECT_FALSE(state().contains("OriginalRoute"));
}

// Routes, addresses, resolver and IPv6 switches of the client namespace, as text.
std::string machine(test::TunnelPeer& peer, const fs::path& resolvConf) {
    // Addresses still being checked for duplicates would read differently later.
    for (int i = 0;
         i < 300 && !peer.net.run(peer.client, {"ip", "-6", "addr", "show", "tentative"}).out.empty(); ++i)
        std::this_thread::sleep_for(10ms);
    // All parts go into one text in a fixed order, so that two states can be compared with a plain
    // ==. The shell is there to expand the star, and grep puts the file name before each value,
    // which shows the interface it belongs to.
    std::string text;
    readFile(resolvConf, text);
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {"ip", "-4", "route", "show", "table", "all"},
             {"ip", "-6", "route", "show"},
             {"ip", "addr", "show"},
             {"sh", "-c", "grep . /proc/sys/net/ipv6/conf/*/disable_ipv6"}}) {
        text += peer.net.run(peer.client, argv).out;
    }
    return text;
}

TEST_F(HelperTunnelProcessTest, AHelperKilledWithATunnelUpPutsTheMachineBackWhenItStartsAgain) {
    if (!peer_) return;
    const auto before = machine(*peer_, resolvConf());
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_EQ(events(startTunnel()).back(), "vpnStartedWithFailReason:<none>");
    // Without a visible change here, the later comparison with `before` would prove nothing.
    ASSERT_NE(machine(*peer_, resolvConf()), before);
    connection_.reset();
    ::kill(helper_->pid(), SIGKILL);
    ASSERT_EQ(helper_->wait(5s), 128 + SIGKILL);

    // The application, started again, believes it is disconnected: the machine must be so before it asks.
    ASSERT_NO_FATAL_FAILURE(startHelper());
    // The new helper has been asked for nothing but its version, so the clean-up belongs to its
    // start and is finished by the time it answers.
    EXPECT_EQ(machine(*peer_, resolvConf()), before);
    EXPECT_THAT(client({"ip", "-o", "link", "show"}), Not(HasSubstr("utun")));
    // With no tunnel up, vpnStopping is left out and only the final report comes.
    EXPECT_EQ(events(stopTunnel()), std::vector<std::string>{"vpnStopped"});
    EXPECT_EQ(machine(*peer_, resolvConf()), before);
    EXPECT_FALSE(state().contains("ServiceSettings"));
    EXPECT_FALSE(state().contains("OriginalRoute"));
    EXPECT_FALSE(state().contains("CreatedInterfaces"));
}

// Random starts, stops and kills of the helper and of wireguard-go, gateway moves and interfaces that come
// and go, on a namespace set up like a desktop (a network manager's default route, static IPv6). Once the
// test has put its own changes back, the machine must be exactly as it was.
TEST_F(HelperTunnelProcessTest, ChaosEndsWithTheMachineAsItWas) {
    if (!peer_) return;
    // A failing run names its seed; HV_CHAOS_SEED replays it.
    const char* given = std::getenv("HV_CHAOS_SEED");
    // The same seed gives the same actions and pauses, because mt19937 is fixed by the standard
    // and the values are reduced with a plain %. How far the helper has got at each step still
    // depends on the machine.
    const auto seed =
        given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
              : static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto& net = peer_->net;
    // The delete may fail, as it does the first time, so it goes through run; the add must succeed
    // and goes through check. Naming the protocol and the metric limits the delete to this route
    // and spares a tunnel's default route.
    const auto manager = [&](const std::string& gateway) {
        net.run(peer_->client, {"ip", "-4", "route", "del", "default", "proto", "dhcp", "metric", "100"});
        net.check(peer_->client, {"ip", "-4", "route", "add", "default", "via", gateway, "dev",
                                  peer_->clientVeth, "proto", "dhcp", "metric", "100"});
    };
    // A second address on the server side gives the gateway moves a real next hop.
    net.check(peer_->server, {"ip", "addr", "add", "198.51.100.3/24", "dev", peer_->serverVeth});
    // A static address and a route over it would be lost if IPv6 were switched off on the
    // interface. With nodad the address is usable at once and is not listed as tentative.
    net.check(peer_->client, {"ip", "addr", "add", "2001:db8:1::2/64", "dev", peer_->clientVeth, "nodad"});
    net.check(peer_->client, {"ip", "-6", "route", "add", "2001:db8:99::/48", "via", "2001:db8:1::1"});
    manager(test::TunnelPeer::serverIp);
    // Taken after the set-up above, which therefore counts as part of the machine's original
    // state.
    const auto before = machine(*peer_, resolvConf());

    // An idle helper ends by itself, so a helper from an earlier step may be gone. The old
    // connection is dropped and the old process awaited before a new one starts on the same socket
    // and state file.
    const auto ensureHelper = [&] {
        if (helper_ && helper_->running() && connection_) return;
        connection_.reset();
        if (helper_) helper_->wait(8s);
        ASSERT_NO_FATAL_FAILURE(startHelper());
    };
    // The process is looked up among those of the namespace by its command name. The kernel cuts
    // that name at 15 characters, and wireguard-go has 12, so a full comparison works. A process
    // that ends between the listing and the read is passed over.
    const auto wireguardGo = [&]() -> pid_t {
        std::istringstream pids(hv::test::runCommand({"ip", "netns", "pids", peer_->client}).out);
        for (pid_t pid; pids >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (comm >> name && name == "wireguard-go") return pid;
        }
        return -1;
    };
    std::vector<std::string> added;
    std::string gateway = test::TunnelPeer::serverIp;
    // One digit for each step, printed on failure to show the sequence that led to it.
    std::string log;
    for (int step = 0; step < 30; ++step) {
        const int action = static_cast<int>(random() % 7);
        log += std::to_string(action);
        switch (action) {
            // The result is not checked: after the steps before, a start may fail or find a tunnel
            // already up. Only the state at the end counts.
            case 0:
                ensureHelper();
                startTunnel();
                break;
            case 1:
                ensureHelper();
                stopTunnel();
                break;
            case 2: {  // killed in the middle of whatever it does
                ensureHelper();
                connection_->startVpnWith(encodeVPNSettings(peer_->settings()));
                // A pause of 0 to 399 ms lets the kill fall at different stages of the start.
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
                connection_.reset();
                ::kill(helper_->pid(), SIGKILL);
                helper_->wait(5s);
                break;
            }
            case 3:
                // The test for a positive number is needed, since kill with -1 would signal every
                // process that root may signal.
                if (const pid_t device = wireguardGo(); device > 0) ::kill(device, SIGKILL);
                break;
            case 4:
                // Moves the default route to the other address, possibly under a running tunnel,
                // so that the gateway a helper saved may no longer be the current one.
                gateway = gateway == test::TunnelPeer::serverIp ? "198.51.100.3" : test::TunnelPeer::serverIp;
                manager(gateway);
                break;
            case 5:
                // The name is remembered because the interface must be removed before the final
                // comparison.
                added.push_back(net.linkToNothing({peer_->client, "", ""}));
                break;
            case 6:
                if (!added.empty()) {
                    net.check(peer_->client, {"ip", "link", "del", added.back()});
                    added.pop_back();
                }
                break;
        }
        // Up to 299 ms, so the next action can arrive before the effects of this one have settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    }
    SCOPED_TRACE("actions " + log);
    // The last action may have been a kill, so a live helper is needed to clear up what is left
    // before the stop is asked for.
    ensureHelper();
    stopTunnel();
    connection_.reset();
    EXPECT_EQ(helper_->wait(8s), 0) << helper_->output();
    // The gateway and the extra interfaces are the test's own changes. They are undone here so
    // that any remaining difference comes from the helpers.
    manager(test::TunnelPeer::serverIp);
    for (const auto& name : added) net.check(peer_->client, {"ip", "link", "del", name});
    EXPECT_EQ(machine(*peer_, resolvConf()), before)
        << "what each helper wrote, the earlier ones first:\n"
        << earlierHelpers_ << "---- helper " << helper_->pid() << "\n"
        << helper_->output();
}

TEST_F(HelperTunnelProcessTest, MtuTestFindsTheThresholdOfAPathWithALoweredMtu) {
    if (!peer_) return;
    // Packets of more than 1400 bytes no longer reach the server, nor do tunnel packets that grow past it.
    peer_->net.check(peer_->server, {"ip", "link", "set", "dev", peer_->serverVeth, "mtu", "1400"});
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_EQ(events(startTunnel()).back(), "vpnStartedWithFailReason:<none>");
    const auto name = tunnelInterface();
    ASSERT_TRUE(ping({}, test::TunnelPeer::serverTunnelIp, 5));

    connection_->startMTUTestWithServerIp(test::TunnelPeer::serverIp);
    const auto finished = events(recorder_->takeUntil("mtuTestFinished:", 40s));
    // The list ends with the result, so a size of one means that no other report came during the
    // test.
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_THAT(finished[0], ::testing::StartsWith("mtuTestFinished:"));
    const auto found = std::stoul(finished[0].substr(std::string("mtuTestFinished:").size()));
    // This tunnel ran at 1280 before the test, so a leftover trial value would show here.
    EXPECT_THAT(events(ask(&ipc::HelperConnection::getMTU, "getMTUResponse:")),
                ElementsAre("getMTUResponse:1280"))
        << "the interface's MTU is put back after the test";

    // Checked with plain pings at the MTU the test used: the payload found passes, one byte more does not,
    // and it is below what the tunnel alone would carry (1420 - 28 header bytes).
    peer_->net.check(peer_->client, {"ip", "link", "set", "dev", name, "mtu", "1420"});
    // Sent through the tunnel with fragmentation forbidden, so a packet that is too large is lost
    // instead of being split. The size that follows -s is the payload, without the 28 bytes of
    // IPv4 (20) and ICMP (8) headers.
    const std::vector<std::string> through = {"-I", name, "-M", "do", "-s"};
    auto sized = [&](unsigned long size) {
        auto options = through;
        options.push_back(std::to_string(size));
        return options;
    };
    EXPECT_LT(found, 1392u);
    EXPECT_TRUE(ping(sized(found), test::TunnelPeer::serverIp, 3)) << found;
    // One byte more must fail, which shows that the result is the exact limit and not merely a
    // size that passes.
    EXPECT_FALSE(ping(sized(found + 1), test::TunnelPeer::serverIp, 2)) << found + 1;

    // 1300 differs from both 1280 and the 1420 set by hand above, so the value read back can only
    // come from this request.
    connection_->setMTUWithWireguard(true, 1300);
    EXPECT_THAT(events(recorder_->takeUntil("setMTUResponse:", 10s)), ElementsAre("setMTUResponse:true"));
    EXPECT_THAT(events(ask(&ipc::HelperConnection::getMTU, "getMTUResponse:")),
                ElementsAre("getMTUResponse:1300"));
    EXPECT_EQ(events(stopTunnel()), (std::vector<std::string>{"vpnStopping", "vpnStopped"}));
}

}  // namespace
}  // namespace hv::helper
