// The application killed for real: the built halvane-vpn runs as its own process on the machine, with its
// helper started by the loop that stands in for the system's socket, signed in to the service emulator
// through its stored sign-in and connected over WireGuard by its start-up rule, on a private X server with a
// tray host on a private session bus. It is killed with SIGKILL while connected. Sampled every 100 ms: the
// helper (still running, the kill switch's table, the tunnel's device), what leaves the uplink, and whether
// the machine is as before. Then the application is started again and must show what is true: the tunnel
// connected with traffic through it while the helper still runs it, else disconnected with the machine put
// back.
#include <signal.h>

#include <QDateTime>
#include <cctype>
#include <chrono>
#include <regex>
#include <thread>

#include "faults/FaultsFixture.h"
#include "platform/UserDefaults.h"
#include "support/app/AppDesktop.h"
#include "support/qt/Screenshot.h"

namespace hv::connection {
namespace {

// The port the service lists for its WireGuard servers, which is also their key registration's.
constexpr uint16_t kWireguardPort = 51820;

struct ApplicationKill {
    const char* name;
    bool killSwitch;       // the tunnel is dead and the kill switch blocks when the application is killed
    bool afterHelperEnds;  // started again only once the helper has ended
};

// What the machine showed of the helper at one moment after the kill, read in this order.
struct HelperSample {
    Clock::time_point at{};
    long leaks = 0;           // packets in the clear on the uplink since the kill, up to this moment
    bool protects = false;    // the internet is routed into the tunnel, or the kill switch blocks
    bool killSwitch = false;  // the kill switch's table
    bool tunnel = false;      // the tunnel's device
    bool running = false;     // the helper that ran the tunnel
    bool atRest = false;      // links, addresses, routes, rules and tables as before the application started
};

class ApplicationKillTest : public FaultsTest, public ::testing::WithParamInterface<ApplicationKill> {
  protected:
    void SetUp() override {
        FaultsTest::SetUp();
        if (IsSkipped()) return;
        // The X server outlives the machine's namespace: started from this process's own.
        // This program's own Qt stays on the platform it was given.
        const char* given = std::getenv("QT_QPA_PLATFORM");
        const std::string platform = given ? given : "";
        QString whyNot;
        const bool display = hv::test::XvfbDisplay::start(&whyNot);
        if (given) {
            ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        } else {
            ::unsetenv("QT_QPA_PLATFORM");
        }
        if (!display) GTEST_SKIP() << whyNot.toStdString();
        // The server the service lists, at the port it lists; its key registration, the emulator and the
        // other services on the machine's loopback, where the application finds them.
        test::ScopedNetns inside(cli_);
        wireguard_ = std::make_unique<hv::test::WireguardTestServer>(*fixture_, vpn_, pki_, kWireguardPort);
        port_ = wireguard_->port();
        desktop_ = std::make_unique<hv::test::AppDesktop>(
            hv::test::AppDesktopOptions{kServer, "127.0.0.1", {}, {pki_.root().cert}});
        if (!desktop_->error.empty()) GTEST_SKIP() << desktop_->error;
    }
    void TearDown() override {
        if (watch_) watch_->stopProbing();
        for (auto* app : {restarted_, installed_})
            if (app) app->stop(10s);
        FaultsTest::TearDown();
    }

    // The application's states as its log tells them since the last call, on the test's clock: the state
    // its manager gives the interface, and the connection switch its popover shows.
    void followApplication() {
        const auto log = hv::test::applicationLog(appDir_.path());
        const auto steadyNow = Clock::now();
        const long long wallNow = QDateTime::currentMSecsSinceEpoch();
        static const std::regex state(
            R"(Status change: UIState: (\w+)|updateConnectionSwitch to vpn status: (\w+))");
        std::size_t seen = 0;
        for (const auto& line : log) {
            std::smatch found;
            if (!std::regex_search(line.text, found, state) || ++seen <= followed_) continue;
            std::string shown = found[1].matched ? found[1].str() : found[2].str();
            shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
            // The switch is off for a status the core has not got (no tunnel) as for a disconnected one.
            if (shown == "Invalid") shown = "Disconnected";
            const auto at = steadyNow - std::chrono::milliseconds(wallNow - line.ms);
            watch_->stateShown(shown, at);
            shown_ = shown;
            shownAt_ = at;
        }
        followed_ = std::max(followed_, seen);
    }

    // Polls every 100 ms, following the application, until `done` or the timeout.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            followApplication();
            if (done()) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
    }

    // The helper the loop of the installed system runs now (empty when none).
    std::string runningHelper() {
        std::string pid;
        std::istringstream lines(installed_->output());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("helper ", 0) == 0) pid = line.substr(7);
        return !pid.empty() && ::kill(std::stoi(pid), 0) == 0 ? pid : "";
    }

    // The application itself, as the installed system's script started it.
    pid_t firstApplication() {
        std::smatch found;
        const std::string output = installed_->output();
        return std::regex_search(output, found, std::regex(R"(application (\d+))")) ? std::stoi(found[1]) : 0;
    }

    bool tunnelDevicePresent() {
        return fixture_->run(cli_, {"ip", "-o", "link", "show"}).out.find(": utun") != std::string::npos;
    }
    // The internet host is routed into the tunnel and answers through it (it also answers in the clear).
    bool tunnelCarries() {
        std::smatch device;
        const auto route = fixture_->run(cli_, {"ip", "route", "get", kInternetHost}).out;
        if (!std::regex_search(route, device, std::regex(R"(dev (utun\d+))"))) return false;
        return fixture_->run(cli_, {"ping", "-n", "-c", "1", "-W", "1", "-I", device[1], kInternetHost}).ok();
    }

    // What the X server shows, in <build>/screenshots/, for a look.
    void screenshot(const std::string& moment) {
        const auto name = std::string("application-killed-") + GetParam().name + "-" + moment;
        hv::test::runCommand({"import", "-window", "root",
                              hv::test::screenshotPath(QString::fromStdString(name)).toStdString()});
    }

    // The start-up rule turned off in the application's preferences, as a user does in Preferences.
    void turnStartUpRuleOff() {
        UserDefaults preferences(appDir_.path() / "XDG_CONFIG_HOME" / "com.halvanelabs.halvanemac" /
                                 "preferences.json");
        ASSERT_TRUE(preferences.boolean("connectOnStartUp").value_or(false)) << "not where the app keeps it";
        preferences.set("connectOnStartUp", false);
        preferences.synchronize();
    }

    std::string diagnostics() {
        std::string text = "installed: " + installed_->output() + "\nhelper log:\n" +
                           hv::test::runCommand({"cat", (appDir_ / "helper.log").string()}).out +
                           "\napplication log:\n";
        for (const auto& line : hv::test::applicationLog(appDir_.path())) text += line.text + "\n";
        return text;
    }

    std::unique_ptr<hv::test::AppDesktop> desktop_;
    hv::test::TempDir appDir_;
    hv::test::BackgroundProcess* installed_ = nullptr;
    hv::test::BackgroundProcess* restarted_ = nullptr;
    std::size_t followed_ = 0;  // the application's states read so far
    std::string shown_ = "-";
    Clock::time_point shownAt_;
};

TEST_P(ApplicationKillTest, TheHelperPutsTheMachineBackAndTheNextStartShowsWhatIsTrue) {
    {
        test::ScopedNetns inside(vpn_);
        probeAnswer_ = std::make_unique<test::UdpResponder>(10ms, kServer, 500);
    }
    watch_->countLeaksOn(uplink_.a, {kServer}, {port_, "500"});
    before_ = machineAtRest();

    // A user signed in earlier, chose WireGuard and connecting to the best location at start-up.
    const auto env = desktop_->environment(appDir_.path());
    if (const auto failed = desktop_->signIn(env, "wireguard", cli_); !failed.empty()) FAIL() << failed;
    installed_ =
        &fixture_->spawn(cli_, hv::test::installedAppCommand(appDir_.path(), pki_.root().cert, env, true),
                         {{}, {}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}});
    ASSERT_TRUE(installed_->waitForOutput("application ", 20s)) << installed_->output();
    const pid_t application = firstApplication();
    ASSERT_GT(application, 0);
    resolvBefore_ = "nameserver 192.0.2.53\n";
    watch_->startProbing(kInternetHost);

    const auto started = Clock::now();
    ASSERT_TRUE(waitFor([&] { return shown_ == "Connected" && tunnelCarries(); }, 150s))
        << "showing " << shown_ << "\n"
        << diagnostics();
    const auto connectedAfter = Clock::now() - started;
    // Past the start-up banner, which comes and goes with the connect.
    waitFor([&] { return desktop_->bannerClosed(); }, 30s);
    waitFor([] { return false; }, 2s);
    ASSERT_EQ(shown_, "Connected");
    ASSERT_TRUE(tunnelCarries()) << diagnostics();
    if (GetParam().killSwitch) {
        silenceServer(port_);
        ASSERT_TRUE(waitFor([&] { return clientHasTable("halvane_killswitch"); }, kDetectionBound + 10s))
            << "showing " << shown_ << "\n"
            << diagnostics();
        waitFor([] { return false; }, 2s);
    }
    const std::string shownBefore = shown_;
    screenshot("before");
    const std::string helper = runningHelper();
    ASSERT_FALSE(helper.empty()) << installed_->output();

    watch_->startCounting();
    const auto fault = Clock::now();
    ASSERT_EQ(::kill(application, SIGKILL), 0);
    watch_->stateShown("(no application)");
    ASSERT_TRUE(installed_->waitForOutput("application ended", 10s)) << installed_->output();

    // The helper, second by second, until it has ended and the machine is as before (or, for a start at
    // once, not at all).
    std::vector<HelperSample> samples;
    const auto sample = [&] {
        HelperSample now{Clock::now(), watch_->leaks()};
        const bool routed = std::regex_search(fixture_->run(cli_, {"ip", "route", "get", kInternetHost}).out,
                                              std::regex(R"(dev utun\d+)"));
        const auto tables = fixture_->run(cli_, {"nft", "list", "tables"}).out;
        now.killSwitch = tables.find("halvane_killswitch") != std::string::npos;
        now.protects = routed || now.killSwitch;
        now.tunnel = tunnelDevicePresent();
        now.running = runningHelper() == helper;
        now.atRest = !now.running && !now.tunnel && tables.find("halvane") == std::string::npos &&
                     machineAtRest() == before_;
        samples.push_back(now);
        return now.atRest;
    };
    bool helperEnded = false;
    if (GetParam().afterHelperEnds) {
        helperEnded = waitFor(sample, 30s);
        EXPECT_TRUE(helperEnded) << machineAtRest() << fixture_->run(cli_, {"nft", "list", "tables"}).out
                                 << diagnostics();
    } else {
        sample();
    }
    const long leaksWhileHelperRan = watch_->leaks();
    // While the tunnel or the kill switch is still there, nothing leaves in the clear.
    long leaksWhileProtected = 0;
    for (const auto& s : samples)
        if (s.protects) leaksWhileProtected = s.leaks;
    EXPECT_EQ(leaksWhileProtected, 0) << watch_->leakedFlows();
    if (GetParam().killSwitch) unsilenceServer();
    const auto when = [&](const std::function<bool(const HelperSample&)>& holds) -> std::string {
        for (const auto& s : samples)
            if (holds(s)) return std::to_string(seconds(s.at - fault)).substr(0, 4) + " s";
        return "never";
    };
    const auto helperFigures =
        !GetParam().afterHelperEnds
            ? std::string("not waited for the helper")
            : "helper ended " + when([](const auto& s) { return !s.running; }) +
                  (GetParam().killSwitch
                       ? ", kill switch table gone " + when([](const auto& s) { return !s.killSwitch; })
                       : std::string()) +
                  ", tunnel device gone " + when([](const auto& s) { return !s.tunnel; }) +
                  ", machine as before " + when([](const auto& s) { return s.atRest; }) + " after the kill";

    // Started again by the user, who has since turned the start-up rule off: what it shows is only what it
    // finds.
    turnStartUpRuleOff();
    const auto restart = Clock::now();
    const bool helperRanAtRestart = runningHelper() == helper;
    restarted_ = &fixture_->spawn(cli_, hv::test::appBesideCommand(installed_->pid(), env));
    // The start-up question for the helper's tunnel, answered.
    waitFor([&] { return shownAt_ > restart && shown_ == "Connected"; }, 20s);
    const bool up = shownAt_ > restart && shown_ == "Connected";
    if (up) {
        EXPECT_TRUE(waitFor([&] { return tunnelCarries(); }, 10s)) << "shown connected, nothing through";
        EXPECT_EQ(runningHelper(), helper) << "a tunnel shown connected that no helper runs";
    } else {
        EXPECT_TRUE(waitFor([&] { return machineAtRest() == before_ && !clientHasTable("halvane"); }, 20s))
            << machineAtRest() << fixture_->run(cli_, {"nft", "list", "tables"}).out;
    }
    waitFor([] { return false; }, 3s);
    screenshot("after");
    // A start that finds no tunnel stays in its first state, which it does not log.
    const std::string shownAfter = shownAt_ > restart ? shown_ : "Disconnected";
    if (GetParam().afterHelperEnds) {
        EXPECT_FALSE(up) << diagnostics();
    }
    EXPECT_LT(watch_->longestConnectedWithoutTraffic(), kDetectionBound);
    const long leaks = watch_->leaks();
    if (up) {
        EXPECT_EQ(leaks, 0) << watch_->leakedFlows();
    }
    report(std::string("application killed, ") + GetParam().name,
           "connected " + std::to_string(seconds(connectedAfter)).substr(0, 4) +
               " s after the start; showing " + shownBefore + " at the kill; " + helperFigures +
               "; started again " + std::to_string(seconds(restart - fault)).substr(0, 4) +
               " s after the kill (" +
               (helperRanAtRestart ? "the helper still running the tunnel" : "its helper gone") +
               "), it shows " + shownAfter + "; packets in the clear " +
               (GetParam().afterHelperEnds
                    ? "until the machine was put back " + std::to_string(leaksWhileHelperRan) + ", in all "
                    : std::string()) +
               std::to_string(leaks) + " " + watch_->leakedFlows(),
           started);

    // Killed once more: whatever it found, the machine is as before once it is gone, and a helper that ran
    // its tunnel has ended. (A quit while connected asks the user first.)
    const auto secondKill = Clock::now();
    const auto lastHelper = runningHelper();
    ASSERT_EQ(::kill(restarted_->pid(), SIGKILL), 0);
    EXPECT_TRUE(waitFor(
        [&] {
            return (!up || runningHelper() != lastHelper) && machineAtRest() == before_ &&
                   !clientHasTable("halvane");
        },
        30s))
        << machineAtRest() << fixture_->run(cli_, {"nft", "list", "tables"}).out << diagnostics();
    std::printf("  killed again: helper ended and machine as before %.1f s after\n",
                seconds(Clock::now() - secondKill));
    EXPECT_EQ(hv::test::runCommand({"cat", (appDir_ / "resolv.conf").string()}).out, resolvBefore_);
    if (HasFailure()) std::printf("%s\n", diagnostics().c_str());
}

INSTANTIATE_TEST_SUITE_P(Faults, ApplicationKillTest,
                         ::testing::Values(ApplicationKill{"StartedAgainAtOnce", false, false},
                                           ApplicationKill{"StartedAgainAfterTheHelperEnded", false, true},
                                           ApplicationKill{"WithTheKillSwitchOn", true, true}),
                         [](const ::testing::TestParamInfo<ApplicationKill>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace hv::connection
