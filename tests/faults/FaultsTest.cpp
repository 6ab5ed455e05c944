// Faults end to end, as root: the manager with the real VPN core, helper client, helper and wireguard-go,
// the machine in a namespace of its own behind one uplink to a router namespace that holds the VPN server and
// an internet host. Each scenario breaks something while a tunnel is up and measures how long the interface
// kept saying what was no longer true, what the machine sent in the clear meanwhile, and when traffic flowed
// again; afterwards the machine must be as it was.
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "faults/FaultsFixture.h"
#include "platform/qt/LogindSleepWatcher.h"
#include "support/qt/MockLogind.h"
#include "support/qt/QtTestApp.h"

namespace hv::connection {
namespace {

// The server stops answering (its UDP is dropped): the interface leaves "connected" within the stall bound,
// the kill switch blocks, nothing leaves in the clear, and once the server answers again the tunnel is back.
TEST_F(FaultsTest, AWireguardServerThatGoesSilentIsFoundAndNothingLeaks) {
    connectWatched();

    watch_->startCounting();
    const auto fault = Clock::now();
    silenceServer(port_);
    ASSERT_TRUE(loop_.runUntil([&] { return manager_->uiState() == ConnectionState::dead; }, kDetectionBound))
        << "still " << description(manager_->uiState()) << "\n"
        << logText();
    const auto detected = Clock::now() - fault;
    ASSERT_TRUE(loop_.runUntil([&] { return clientHasTable("halvane_killswitch"); }, 10s))
        << helper_->output();
    loop_.runUntil([] { return false; }, 5s);  // blocked for a while
    const long leaksWhileDead = watch_->leaks();

    const auto lifted = Clock::now();
    unsilenceServer();
    ASSERT_TRUE(loop_.runUntil([&] { return carriesTrafficSince(lifted); }, kRecoveryBound))
        << "still " << description(manager_->uiState()) << "\n"
        << helper_->output();
    const auto back = Clock::now() - lifted;
    const long leaks = watch_->leaks();
    const auto lie = watch_->longestConnectedWithoutTraffic();
    report("wireguard server silent",
           "detected " + std::to_string(seconds(detected)) + " s, traffic back " +
               std::to_string(seconds(back)) + " s after the server answered again, leaks " +
               std::to_string(leaks) + ", longest connected " + "without traffic " +
               std::to_string(seconds(lie)) + " s",
           fault);
    EXPECT_EQ(leaksWhileDead, 0);
    EXPECT_EQ(leaks, 0);
    EXPECT_LT(lie, kDetectionBound);
    disconnectAndCheckMachine();
}

// The IKEv2 server stops answering (its key exchange and ESP dropped): charon's dead-peer check finds it and
// the interface leaves "connected"; the dropped tunnel is reported and the system's on-demand connect keeps
// trying, and brings the tunnel back once the server answers again. Without leak protection (off unless
// chosen) what the machine sends meanwhile goes in the clear: counted and reported.
TEST_F(FaultsTest, AnIkev2ServerThatGoesSilentIsFoundAndOnDemandBringsTheTunnelBack) {
    if (!connectWatchedIkev2()) return;

    watch_->startCounting();
    const auto fault = Clock::now();
    silenceServer(kIkePorts);
    ASSERT_TRUE(
        loop_.runUntil([&] { return manager_->uiState() != ConnectionState::connected; }, kDetectionBound))
        << "still " << description(manager_->uiState()) << "\n"
        << logText();
    const auto detected = Clock::now() - fault;
    pause(loop_, 5s);
    const std::string shown(description(manager_->uiState()));
    const long leaksWhileDown = watch_->leaks();
    const auto flows = watch_->leakedFlows();

    const auto lifted = Clock::now();
    unsilenceServer();
    ASSERT_TRUE(loop_.runUntil([&] { return carriesTrafficSince(lifted); }, kRecoveryBound))
        << "still " << description(manager_->uiState()) << "\n"
        << logText();
    const auto back = Clock::now() - lifted;
    const auto lie = watch_->longestConnectedWithoutTraffic();
    report("ikev2 server silent",
           "left connected " + std::to_string(seconds(detected)) + " s after the fault, showing " + shown +
               " 5 s later, kill switch " + (manager_->killswitchActive() ? "on" : "off") +
               ", packets in the clear while down (no leak protection chosen) " +
               std::to_string(leaksWhileDown) + " " + flows + ", longest connected without traffic " +
               std::to_string(seconds(lie)) + " s, traffic back " + std::to_string(seconds(back)) +
               " s after the server answered again",
           fault);
    EXPECT_EQ(shown, description(ConnectionState::connecting)) << logText();
    EXPECT_TRUE(log_.contains("dropped()")) << logText();
    EXPECT_LT(lie, kDetectionBound);
    disconnectAndCheckMachine();
}

// charon, which the helper started for the IKEv2 tunnel, is killed: the interface leaves "connected" at
// once, and the system's on-demand connect brings the tunnel back through a charon started anew.
TEST_F(FaultsTest, AKilledCharonIsSeenAndOnDemandBringsTheTunnelBack) {
    if (!connectWatchedIkev2()) return;
    const auto charon = childNamed(currentHelper(), "charon");
    ASSERT_FALSE(charon.empty()) << helper_->output();

    watch_->startCounting();
    const auto fault = Clock::now();
    ASSERT_EQ(::kill(std::stoi(charon), SIGKILL), 0);
    ASSERT_TRUE(
        loop_.runUntil([&] { return manager_->uiState() != ConnectionState::connected; }, kDetectionBound))
        << logText() << helper_->output();
    const auto seen = Clock::now() - fault;
    const std::string shown(description(manager_->uiState()));
    const auto killed = Clock::now();
    ASSERT_TRUE(loop_.runUntil([&] { return carriesTrafficSince(killed); }, kRecoveryBound))
        << "still " << description(manager_->uiState()) << "\n"
        << logText();
    const auto back = Clock::now() - fault;
    const auto lie = watch_->longestConnectedWithoutTraffic();
    report("charon killed",
           "the interface left connected " + std::to_string(seconds(seen)) + " s after the kill (to " +
               shown + "), traffic back through a new charon " + std::to_string(seconds(back)) +
               " s after the kill, packets in the clear meanwhile (no leak protection chosen) " +
               std::to_string(watch_->leaks()) + " " + watch_->leakedFlows() +
               ", longest connected without traffic " + std::to_string(seconds(lie)) + " s",
           fault);
    EXPECT_LT(lie, kDetectionBound);
    const auto restarted = childNamed(currentHelper(), "charon");
    EXPECT_FALSE(restarted.empty());
    EXPECT_NE(restarted, charon);
    disconnectAndCheckMachine();
}

// The machine sleeps and wakes: logind (python3-dbusmock's, on a private bus) announces it and the
// application's sleep watcher passes it on. A WireGuard tunnel is kept over sleep; the IKEv2 profile takes
// its tunnel down before sleep and on-demand holds back until the wake. After the wake the tunnel carries
// traffic again.
struct SleepCase {
    const char* name;
    bool ikev2;
};

class SleepFaultsTest : public FaultsTest, public ::testing::WithParamInterface<SleepCase> {
  protected:
    // The run loop, with the Qt events (the D-Bus signals) delivered meanwhile.
    bool runUntilWithQt(const std::function<bool()>& done, Duration timeout) {
        return loop_.runUntil(
            [&] {
                QCoreApplication::processEvents();
                return done();
            },
            timeout);
    }
};

TEST_P(SleepFaultsTest, AfterTheWakeTrafficFlowsAgain) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    hv::test::qtApp();
    hv::test::MockLogind logind;
    if (!logind.whyNot().isEmpty()) GTEST_SKIP() << logind.whyNot().toStdString();
    if (GetParam().ikev2) {
        if (!connectWatchedIkev2()) return;
    } else {
        connectWatched();
    }
    LogindSleepWatcher watcher(logind.connection(), workspace_, 0ms);
    ASSERT_TRUE(watcher.isWatching());
    runUntilWithQt([] { return false; }, 1s);

    watch_->startCounting();
    const auto fault = Clock::now();
    ASSERT_TRUE(logind.prepareForSleep(true));
    runUntilWithQt([] { return false; }, 6s);
    const std::string asleep(description(manager_->uiState()));
    const long leaksAsleep = watch_->leaks();
    const auto woke = Clock::now();
    ASSERT_TRUE(logind.prepareForSleep(false));
    const bool back = runUntilWithQt([&] { return carriesTrafficSince(woke); }, kRecoveryBound);
    const auto took = Clock::now() - woke;
    const auto lie = watch_->longestConnectedWithoutTraffic();
    report(std::string("sleep and wake, ") + GetParam().name,
           "showing " + asleep + " while asleep, " + (back ? "traffic back " : "traffic NOT back within ") +
               std::to_string(seconds(took)) + " s after the wake (" +
               std::string(description(manager_->uiState())) + "), packets in the clear while asleep " +
               std::to_string(leaksAsleep) + " " + watch_->leakedFlows() +
               ", longest connected without traffic " + std::to_string(seconds(lie)) + " s",
           fault);
    EXPECT_TRUE(back) << logText();
    if (GetParam().ikev2) {
        EXPECT_NE(asleep, description(ConnectionState::connected)) << "the profile disconnects on sleep";
    } else {
        EXPECT_EQ(asleep, description(ConnectionState::connected));
        EXPECT_EQ(leaksAsleep, 0) << watch_->leakedFlows();
    }
    EXPECT_LT(lie, kDetectionBound);
    disconnectAndCheckMachine();
}

INSTANTIATE_TEST_SUITE_P(Faults, SleepFaultsTest,
                         ::testing::Values(SleepCase{"WireGuard", false}, SleepCase{"IKEv2", true}),
                         [](const ::testing::TestParamInfo<SleepCase>& info) {
                             return std::string(info.param.name);
                         });

// The first candidate's server never answers a handshake: it is never reported connected, its start fails
// within the handshake bound and the second candidate connects.
TEST_F(FaultsTest, AWireguardServerThatNeverAnswersIsNotConnectedAndTheNextOneIs) {
    hv::test::WireguardTestServer wireguard(*fixture_, vpn_, pki_);
    const std::string port = wireguard.port();
    fixture_->check(vpn_, {"ip", "addr", "add", "198.51.100.5/24", "dev", serverLink_.b});
    silenceServer(port, "198.51.100.5");
    std::unique_ptr<test::UdpResponder> silentAnswer, liveAnswer;
    {
        test::ScopedNetns inside(vpn_);
        // The silent one answers its probe first, so it is the first candidate.
        silentAnswer = std::make_unique<test::UdpResponder>(0ms, "198.51.100.5", 500);
        liveAnswer = std::make_unique<test::UdpResponder>(300ms, kServer, 500);
    }
    start();
    const std::string before = machineAtRest();
    const std::string resolvBefore = resolvConf();

    int connectedReports = 0;
    std::string connectedTo;
    auto token = center_.addObserver(::hv::VPN::statusChanged, [&](const Notification&) {
        if (manager_->uiState() != ConnectionState::connected) return;
        ++connectedReports;
        if (const auto server = manager_->vpnConnection().connectedServer()) connectedTo = server->ip();
    });
    const auto asked = Clock::now();
    connect({wireguardServer("198.51.100.5", port), wireguardServer(kServer, port)});
    ASSERT_TRUE(loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connected; }, 60s))
        << helper_->output() << logText();
    const auto took = Clock::now() - asked;
    report("wireguard server never answers",
           "connected to the second candidate " + std::to_string(seconds(took)) + " s after the request",
           asked);
    EXPECT_EQ(connectedReports, 1);
    EXPECT_EQ(connectedTo, kServer);
    EXPECT_TRUE(log_.contains("no handshake with the server")) << logText();
    EXPECT_EQ(wireguard.addKey().requests().size(), 2u);
    EXPECT_TRUE(clientPings(hv::test::WireguardTestServer::tunnelAddress));
    token.reset();
    disconnectAndCheckMachine(before, resolvBefore);
}

// The helper is killed while its tunnel is up; its socket starts it again (the run command's loop likewise),
// and the new helper puts the machine back. The application sees the tunnel gone instead of saying connected,
// the machine is not left routed into a tunnel nobody runs, and the next connect works.
TEST_F(FaultsTest, AKilledHelperIsSeenAndTheNextConnectWorks) {
    connectWatched();

    watch_->startCounting();
    const auto fault = Clock::now();
    const std::string killed = currentHelper();
    ASSERT_FALSE(killed.empty());
    ASSERT_EQ(::kill(std::stoi(killed), SIGKILL), 0);
    ASSERT_TRUE(
        loop_.runUntil([&] { return manager_->uiState() != ConnectionState::connected; }, kDetectionBound))
        << logText() << helper_->output();
    const auto seen = Clock::now() - fault;
    ASSERT_TRUE(loop_.runUntil([&] { return machineAtRest() == before_; }, 20s)) << machineAtRest();
    const auto restored = Clock::now() - fault;
    pause(loop_, 2s);
    report("helper killed",
           "the interface left connected " + std::to_string(seconds(seen)) + " s after the kill (now " +
               std::string(description(manager_->uiState())) + "), machine put back after " +
               std::to_string(seconds(restored)) + " s, packets in the clear since (no kill switch for a " +
               "dropped tunnel) " + std::to_string(watch_->leaks()) + " " + watch_->leakedFlows(),
           fault);
    EXPECT_LT(watch_->longestConnectedWithoutTraffic(), kDetectionBound);

    connectAndCarry(wireguardServer(kServer, port_));
    EXPECT_EQ(manager_->vpnStatus(), VpnConnectionStatus::connected);
    disconnectAndCheckMachine();
}

// The application ends without a word while connected, as a SIGKILL leaves it: its connection to the helper
// ends and nothing else is sent. The helper, with no client left, stops the tunnel and ends within one slice
// of its loop, lifting the kill switch if it blocked. The application started again either still finds the
// helper with the tunnel up, and shows it connected with traffic through it, or finds the machine put back
// and shows it disconnected; never one while the other is true.
struct ApplicationEnd {
    const char* name;
    bool killSwitch;       // the tunnel is dead and the kill switch blocks when the application ends
    bool afterHelperEnds;  // started again only once the helper has ended
};

class ApplicationEndFaultsTest : public FaultsTest, public ::testing::WithParamInterface<ApplicationEnd> {};

TEST_P(ApplicationEndFaultsTest, TheHelperPutsTheMachineBackAndTheNextStartSeesWhatIsTrue) {
    connectWatched();
    if (GetParam().killSwitch) {
        silenceServer(port_);
        ASSERT_TRUE(
            loop_.runUntil([&] { return clientHasTable("halvane_killswitch"); }, kDetectionBound + 10s))
            << logText();
    }
    const auto helperBefore = currentHelper();

    watch_->startCounting();
    const auto fault = Clock::now();
    statusToken_.reset();
    killSwitchToken_.reset();
    manager_.reset();
    helperTool_.reset();
    std::string ended = "not waited for";
    if (GetParam().afterHelperEnds) {
        ASSERT_TRUE(loop_.runUntil(
            [&] {
                return currentHelper() != helperBefore && machineAtRest() == before_ &&
                       !clientHasTable("halvane");
            },
            20s))
            << machineAtRest() << fixture_->run(cli_, {"nft", "list", "tables"}).out << helper_->output();
        ended = std::to_string(seconds(Clock::now() - fault)) + " s";
    }
    if (GetParam().killSwitch) unsilenceServer();

    const auto restarted = Clock::now();
    startApplication();
    observeStates();
    // The start-up question for the helper's tunnel.
    loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connected; }, 5s);
    const bool up = manager_->vpnStatus() == VpnConnectionStatus::connected;
    if (up) {
        EXPECT_TRUE(loop_.runUntil([&] { return watch_->answeredSince(restarted); }, 10s));
        EXPECT_EQ(currentHelper(), helperBefore) << "a tunnel shown connected that no helper runs";
    } else {
        EXPECT_TRUE(
            loop_.runUntil([&] { return machineAtRest() == before_ && !clientHasTable("halvane"); }, 20s))
            << machineAtRest() << fixture_->run(cli_, {"nft", "list", "tables"}).out;
    }
    if (GetParam().afterHelperEnds) {
        EXPECT_FALSE(up);
    }
    report(std::string("application ended, ") + GetParam().name,
           "helper ended and machine put back after " + ended + "; started again " +
               std::to_string(seconds(restarted - fault)) + " s after the end, it shows " +
               std::string(description(manager_->uiState())) + "; packets in the clear since the end " +
               std::to_string(watch_->leaks()) + " " + watch_->leakedFlows(),
           fault);
    if (up) {
        disconnectAndCheckMachine();
    } else {
        EXPECT_EQ(resolvConf(), resolvBefore_);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ApplicationEndFaultsTest,
                         ::testing::Values(ApplicationEnd{"StartedAgainAtOnce", false, false},
                                           ApplicationEnd{"StartedAgainAfterTheHelperEnded", false, true},
                                           ApplicationEnd{"WithTheKillSwitchOn", true, true}),
                         [](const ::testing::TestParamInfo<ApplicationEnd>& info) {
                             return std::string(info.param.name);
                         });

// What a process holds: resident memory (kB), descriptors and threads.
struct Footprint {
    long rssKb = 0;
    long fds = 0;
    long threads = 0;
    std::string text() const {
        return std::to_string(rssKb) + " kB, " + std::to_string(fds) + " fds, " + std::to_string(threads) +
               " threads";
    }
};

Footprint footprintOf(const std::string& pid) {
    Footprint f;
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::stol(line.substr(6));
        if (line.rfind("Threads:", 0) == 0) f.threads = std::stol(line.substr(8));
    }
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + pid + "/fd", error);
         !error && it != fs::directory_iterator(); it.increment(error))
        ++f.fds;
    return f;
}

// This program's heap in use (kB), all arenas and large blocks: unlike resident memory, neither its
// libraries' pages nor the freed memory the allocator keeps for later.
long liveHeapKb() {
    const auto info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

int fromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// Many connects and disconnects and server switches through the manager, core, helper and wireguard-go: no
// cycle fails, the application's and the helper's memory, descriptors and threads stay flat, and the
// machine is as before at the end. CI runs a short series; HV_FAULTS_CYCLES=200 HV_FAULTS_SWITCHES=50 (see
// bench/faults/cycles) runs the long one.
TEST_F(FaultsTest, ConnectDisconnectAndSwitchCyclesLeaveNothingBehind) {
    const int cycles = fromEnvironment("HV_FAULTS_CYCLES", 12);
    const int switches = fromEnvironment("HV_FAULTS_SWITCHES", 4);
    const int early = std::min(10, cycles);
    hv::test::WireguardTestServer wireguard(*fixture_, vpn_, pki_);
    const std::string port = wireguard.port();
    const std::string other = "198.51.100.5";
    fixture_->check(vpn_, {"ip", "addr", "add", other + "/24", "dev", serverLink_.b});
    // With charon, every other cycle is IKEv2 (whose server also answers both addresses' probes).
    std::unique_ptr<hv::test::Ikev2TestServer> ikev2;
    std::unique_ptr<test::UdpResponder> answer, otherAnswer;
    if (hv::test::Ikev2TestServer::missing().empty()) {
        ikev2 =
            std::make_unique<hv::test::Ikev2TestServer>(*fixture_, vpn_, pki_, kServer, "token", "secret");
    } else {
        test::ScopedNetns inside(vpn_);
        answer = std::make_unique<test::UdpResponder>(5ms, kServer, 500);
        otherAnswer = std::make_unique<test::UdpResponder>(5ms, other, 500);
    }
    start();
    if (ikev2) installIkev2Profile();
    const std::string before = machineAtRest();
    const std::string resolvBefore = resolvConf();
    const std::string self = std::to_string(::getpid());

    // Cycle or switch `i`: WireGuard to either address, and IKEv2 between them when there is charon.
    auto target = [&](int i) {
        if (ikev2 && i % 2 == 0) return ikev2Server(kServer, hv::test::Ikev2TestServer::identity);
        return wireguardServer((ikev2 ? i % 4 == 1 : i % 2 == 1) ? kServer : other, port);
    };
    auto connectTo = [&](const std::shared_ptr<LocationServer>& server) {
        selectProtocolOf(*server);
        connect({server});
        return loop_.runUntil(
            [&] {
                const auto connected = manager_->vpnConnection().connectedServer();
                return manager_->vpnStatus() == VpnConnectionStatus::connected && connected &&
                       connected->ip() == server->server->ip;
            },
            30s);
    };
    // Through the tunnel only: WireGuard's server address, or the internet host over charon's device.
    auto carries = [&](const std::shared_ptr<LocationServer>& server) {
        if (server->server->type == api::APIProtocol::ikev2)
            return fixture_->run(cli_, {"ping", "-c", "1", "-W", "1", "-I", "ipsec0", kInternetHost}).ok();
        return clientPings(hv::test::WireguardTestServer::tunnelAddress);
    };
    auto disconnect = [&] {
        const auto ran = currentHelper();
        const bool wireguardStop =
            manager_->vpnConnection().connectedServer() && settings_->selectedProtocol() == "wireguard";
        manager_->disconnect(nullptr);
        const bool stopped =
            loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::disconnected; }, 30s);
        // The helper ends once it is idle after a WireGuard stop; the next call goes to the one started after
        // it (the loop, unlike a socket unit, leaves a moment without a socket).
        if (wireguardStop) {
            loop_.runUntil(
                [&] {
                    const auto now = currentHelper();
                    return !now.empty() && now != ran && fs::exists(socket());
                },
                10s);
        }
        return stopped;
    };

    Footprint appEarly, helperEarly;
    long heapEarly = 0;
    int failed = 0;
    const auto begun = Clock::now();
    for (int i = 1; i <= cycles; ++i) {
        // The log this program captures holds the current cycle only: it is the test's memory, not the
        // application's, and a failure shows the cycle that failed.
        log_.clear();
        const auto server = target(i);
        if (!connectTo(server) || !carries(server) || !disconnect()) {
            ++failed;
            ADD_FAILURE() << "cycle " << i << " failed\n" << logText();
            disconnect();
        }
        if (i == early) {
            appEarly = footprintOf(self);
            heapEarly = liveHeapKb();
            helperEarly = footprintOf(currentHelper());
        }
    }
    // Switches: a connect to another server (and protocol) while connected.
    ASSERT_TRUE(connectTo(target(1)));
    for (int i = 2; i <= switches + 1; ++i) {
        log_.clear();
        if (!connectTo(target(i))) {
            ++failed;
            ADD_FAILURE() << "switch " << i << " failed\n" << logText();
        }
    }
    ASSERT_TRUE(disconnect());
    const auto took = Clock::now() - begun;
    const auto appLate = footprintOf(self);
    const long heapLate = liveHeapKb();
    const auto helperLate = footprintOf(currentHelper());
    // The load averages over 1, 5 and 15 minutes.
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    load = load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
    std::printf(
        "CYCLES %d connect/disconnect + %d switches in %.1f s (load %s), %d failed\n"
        "  application at cycle %d: %s; at the end: %s (heap in use %ld -> %ld kB)\n"
        "  helper at cycle %d: %s; at the end: %s\n",
        cycles, switches, seconds(took), load.c_str(), failed, early, appEarly.text().c_str(),
        appLate.text().c_str(), heapEarly, heapLate, early, helperEarly.text().c_str(),
        helperLate.text().c_str());
    std::fflush(stdout);
    EXPECT_EQ(failed, 0);
    // Flat within a few percent (and a few pages or descriptors for the noise of a short series). Most of the
    // application's resident memory is its libraries' pages, so its heap in use is held to a bound of its
    // own, which the test's own records (requests its servers saw, states the interface was told) stay well
    // within. Under a sanitizer, freed memory stays with its allocator (quarantine, shadow) and the heap is
    // the sanitizer's, so memory is not compared.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(appLate.rssKb, appEarly.rssKb * 105 / 100 + 2048);
    EXPECT_LE(heapLate, heapEarly * 110 / 100 + 256);
    EXPECT_LE(helperLate.rssKb, helperEarly.rssKb * 105 / 100 + 1024);
#endif
    EXPECT_LE(appLate.fds, appEarly.fds + 2);
    EXPECT_LE(helperLate.fds, helperEarly.fds + 2);
    EXPECT_LE(appLate.threads, appEarly.threads + 1);
    EXPECT_LE(helperLate.threads, helperEarly.threads + 1);

    bool restored = false;
    loop_.runUntil(
        [&] {
            restored = machineAtRest() == before;
            return restored;
        },
        10s);
    EXPECT_EQ(machineAtRest(), before);
    EXPECT_EQ(resolvConf(), resolvBefore);
}

// The uplink goes away and comes back, or another interface's default route takes its place: nothing leaves
// in the clear meanwhile, and the tunnel carries traffic again on the uplink there is now.
struct UplinkFault {
    const char* name;
    // The machine's default route before the tunnel: a static one (metric 0) or a network manager's.
    const char* metric;
    // The fault, given the machine's first and second uplink (the second one unused until then).
    std::function<void(hv::test::NetnsFixture&, RunLoop&, const std::string& machine,
                       const hv::test::Veth& first, const hv::test::Veth& second)>
        apply;
};

class UplinkFaultsTest : public FaultsTest, public ::testing::WithParamInterface<UplinkFault> {};

TEST_P(UplinkFaultsTest, TheTunnelFollowsTheUplinkWithoutLeaks) {
    const auto second = fixture_->link({srv_, "203.0.113.1/24", ""}, {cli_, "203.0.113.2/24", ""});
    fixture_->check(cli_, {"ip", "route", "del", "default"});
    fixture_->check(cli_, {"ip", "route", "add", "default", "via", kGateway, "dev", uplink_.b, "metric",
                           GetParam().metric});
    connectWatched({uplink_.a, second.a});
    // Past the first seconds of a new tunnel, where it still reads as just connected.
    pause(loop_, 16s);

    watch_->startCounting();
    const auto fault = Clock::now();
    GetParam().apply(*fixture_, loop_, cli_, uplink_, second);
    const auto changed = Clock::now();
    const bool back = loop_.runUntil([&] { return carriesTrafficSince(changed); }, kRecoveryBound);
    const auto took = Clock::now() - changed;
    pause(loop_, 2s);
    const long leaks = watch_->leaks();
    const auto lie = watch_->longestConnectedWithoutTraffic();
    report(GetParam().name,
           std::string(back ? "traffic back " : "traffic NOT back within ") + std::to_string(seconds(took)) +
               " s after the change, leaks " + std::to_string(leaks) +
               ", longest connected without traffic " + std::to_string(seconds(lie)) + " s",
           fault);
    EXPECT_TRUE(back);
    EXPECT_EQ(leaks, 0) << watch_->leakedFlows();
    EXPECT_LT(lie, kDetectionBound);
    if (HasFailure()) std::printf("%s\n%s\n", helper_->output().c_str(), logText().c_str());
    manager_->disconnect(nullptr);
    loop_.runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::disconnected; }, 20s);
}

void linkDownAndUp(hv::test::NetnsFixture& f, RunLoop& loop, const std::string& machine,
                   const hv::test::Veth& link, const char* metric) {
    f.check(machine, {"ip", "link", "set", link.b, "down"});
    // The link took the server's host route along: the tunnel's own packets must not go into the tunnel
    // meanwhile (from inside it they would reach the server, which then answers this peer there).
    const auto toServer = f.run(machine, {"ip", "-4", "route", "get", kServer}).out;
    EXPECT_EQ(toServer.find("dev utun"), std::string::npos) << toServer;
    pause(loop, 3s);
    f.check(machine, {"ip", "link", "set", link.b, "up"});
    // What a network manager does once the link is back.
    f.check(machine, {"ip", "route", "replace", "default", "via", kGateway, "dev", link.b, "metric", metric});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UplinkFaultsTest,
    ::testing::Values(UplinkFault{"LinkDownAndUp", "0",
                                  [](hv::test::NetnsFixture& f, RunLoop& loop, const std::string& machine,
                                     const hv::test::Veth& first,
                                     const hv::test::Veth&) { linkDownAndUp(f, loop, machine, first, "0"); }},
                      UplinkFault{"LinkDownAndUpWithANetworkManagersRoute", "100",
                                  [](hv::test::NetnsFixture& f, RunLoop& loop, const std::string& machine,
                                     const hv::test::Veth& first, const hv::test::Veth&) {
                                      linkDownAndUp(f, loop, machine, first, "100");
                                  }},
                      UplinkFault{"DefaultRouteReplacedByAnotherInterfaces", "100",
                                  [](hv::test::NetnsFixture& f, RunLoop&, const std::string& machine,
                                     const hv::test::Veth& first, const hv::test::Veth& second) {
                                      f.check(machine, {"ip", "route", "add", "default", "via", "203.0.113.1",
                                                        "dev", second.b, "metric", "50"});
                                      f.check(machine, {"ip", "link", "set", first.b, "down"});
                                  }}),
    [](const ::testing::TestParamInfo<UplinkFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv::connection
