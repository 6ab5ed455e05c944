// The helper client against a scripted stand-in helper and the real helper executable, each on a socket in a
// temp folder: the version check, reconnection, reports on the main queue, the root-peer check, installation.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "connection/HelperTool.h"
#include "connection/PrivilegedHelperLink.h"
#include "connection/helpertool/ScriptedHelper.h"
#include "ipc/Selector.h"
#include "platform/RunLoop.h"
#include "support/BackgroundProcess.h"
#include "support/LogCapture.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Records every event with whether it ran on the main queue.
class RecordingTarget : public HelperEventTarget {
  public:
    explicit RecordingTarget(RunLoop& loop) : loop_(loop) {}
    void vpnStarting() override { add("starting"); }
    void vpnStarted(const std::optional<std::string>& failReason) override {
        add("started:" + failReason.value_or("<none>"));
    }
    void vpnStopping() override { add("stopping"); }
    void vpnStopped() override { add("stopped"); }
    void vpnTunnelDead() override { add("dead"); }
    void vpnTunnelRevived() override { add("revived"); }
    void vpnTunnelKilled() override { add("killed"); }

    std::vector<std::string> events;
    bool allOnMain = true;

  private:
    // The flag can only go from true to false, so one event off the main queue is still visible
    // after later events arrived correctly.
    void add(std::string event) {
        allOnMain = allOnMain && loop_.isCurrent();
        events.push_back(std::move(event));
    }
    RunLoop& loop_;
};

// A copy of the helper executable whose information dictionary is `info` (none: the section removed).
void writeHelperFile(const fs::path& target, const std::optional<std::string>& info,
                     const fs::path& scratch) {
    // objcopy does not create folders, and the callers may have just removed the bundle.
    fs::create_directories(target.parent_path());
    std::vector<std::string> argv = {"objcopy"};
    // The text goes through the scratch file because objcopy takes a section's new content from a
    // file. The executable named by HV_HELPER_EXE is only read; the changed copy is written to the
    // target.
    if (info) {
        std::ofstream(scratch, std::ios::binary) << *info;
        argv.insert(argv.end(), {"--update-section", ".hv_info=" + scratch.string()});
    } else {
        argv.insert(argv.end(), {"--remove-section", ".hv_info"});
    }
    argv.insert(argv.end(), {HV_HELPER_EXE, target.string()});
    const auto result = hv::test::runCommand(argv);
    // A failed assertion leaves only this function. The calling test is marked as failed but goes
    // on with its next statement.
    ASSERT_TRUE(result.ok()) << result.describe();
}

// The version is pasted between the quotes without escaping, so it must not hold a quote or a
// backslash.
std::string versionInfo(const std::string& version) {
    return R"({"CFBundleIdentifier":"com.halvanelabs.halvanemac.HVHelper","CFBundleVersion":")" + version +
           "\"}";
}

// Gives each test its own folder with a socket path and a bundle folder. The main queue is loop_,
// which handles work only while a test runs it, so a test can show that a call is answered without
// the main queue by not running the loop.
class HelperToolTest : public ::testing::Test {
  protected:
    fs::path socket() const { return dir_ / "helper.sock"; }
    fs::path bundle() const { return dir_ / "bundle"; }
    fs::path bundledHelper() const { return bundle() / HelperTool::label; }

    // Sets the socket, the bundle folder and the queue after taking the caller's options, so
    // values given for these three are overwritten. Callers choose the rest, such as the root-peer
    // check, pkexec and the restart hooks.
    std::unique_ptr<HelperTool> makeTool(HelperTool::Options options = {}) {
        options.socketPath = socket();
        options.bundleDirectory = bundle();
        options.queue = &loop_;
        // An installation never restarts the test program.
        if (!options.groupRelaunch.needed) options.groupRelaunch.needed = [] { return false; };
        auto tool = std::make_unique<HelperTool>(options);
        // The lookup refers to the fixture's target through this, so a tool must not outlive the
        // fixture.
        tool->callback().setTargetLookup([this] { return &target_; });
        return tool;
    }

    // Waits for the status on this thread, which is the main queue's: the answer must not need it.
    static std::optional<bool> statusOf(HelperTool& tool, std::chrono::milliseconds limit = 5000ms) {
        // The promise and the counter are shared with the completion, so an answer that comes
        // after the time limit still finds them alive although this function has returned.
        auto answer = std::make_shared<std::promise<bool>>();
        auto count = std::make_shared<std::atomic<int>>(0);
        tool.status([answer, count](bool current) {
            // Only the first call may set the value, since setting a promise twice throws. Later
            // calls are just counted for the check below.
            if (count->fetch_add(1) == 0) answer->set_value(current);
        });
        auto future = answer->get_future();
        // No answer within the limit gives an empty optional, which a test can tell from the
        // answer false.
        if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
        // Leaves a second, unwanted completion a moment to arrive before the count is read.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(count->load(), 1) << "the completion must run exactly once";
        return future.get();
    }

    hv::test::TempDir dir_;
    // Declared before target_, which keeps a reference to it, and therefore also destroyed after
    // it.
    RunLoop loop_;
    RecordingTarget target_{loop_};
};

TEST_F(HelperToolTest, ComparesTheRunningHelpersVersionWithTheBundledFile) {
    if (!hv::test::requireTool("objcopy")) return;
    struct Case {
        std::string name;
        std::string running;
        std::string bundled;
        bool current;
    };
    // The running helper is current when its number is at least the bundled one: 30 against 29
    // passes and 28 against 29 does not. A text that is not a plain number counts as 0, so "1.5.3"
    // loses to 29.
    for (const auto& c :
         {Case{"29 vs 29: current", "29", "29", true}, Case{"28: not current", "28", "29", false},
          Case{"0, the helper without a version: not current", "0", "29", false},
          Case{"30: current", "30", "29", true}, Case{"dotted 1.5.3 counts as 0", "1.5.3", "29", false},
          Case{"an empty reply counts as 0", "", "29", false},
          Case{"a newer bundled helper: not current", "29", "30", false}}) {
        SCOPED_TRACE(c.name);
        writeHelperFile(bundledHelper(), versionInfo(c.bundled), dir_ / "info.json");
        test::ScriptedHelperServer helper(socket(), c.running);
        // The scripted helper is served by the test process itself, which need not be root, so the
        // peer check is turned off.
        auto tool = makeTool({.requireRootPeer = false});
        hv::test::LogCapture capture;
        EXPECT_EQ(statusOf(*tool), c.current);
        // The version is followed by a space in the logged line, so the empty reply is expected as
        // "HelperTool:" with two spaces after it.
        EXPECT_THAT(capture.lines(), Contains("HelperTool: " + c.running + " "));
        EXPECT_THAT(helper.selectors(), ElementsAre(std::string(ipc::selector::getVersionWithCompletion)));
    }
}

// The scripted helper would answer 29, so a false status here comes from the bundled file alone.
// The zero accepted connections show that this file is read before the socket is used.
TEST_F(HelperToolTest, AnUnreadableBundledHelperIsNotCurrentAndTheHelperIsNotAsked) {
    if (!hv::test::requireTool("objcopy")) return;
    struct Case {
        std::string name;
        std::function<void()> prepare;
    };
    // Returns the step instead of running it, because the bundle is emptied for each case just
    // before its file is written. The text is captured by value, since the parameter is gone by
    // then.
    const auto info = [&](std::optional<std::string> text) {
        return [this, text] { writeHelperFile(bundledHelper(), text, dir_ / "info.json"); };
    };
    for (const auto& c : {
             Case{"no helper file", [] {}},
             Case{"no information dictionary", info(std::nullopt)},
             Case{"a dotted version", info(versionInfo("1.5.3"))},
             Case{"an empty version", info(versionInfo(""))},
             Case{"a version that is a number, not a text", info(R"({"CFBundleVersion":29})")},
             Case{"no version key", info(R"({"CFBundleIdentifier":"x"})")},
             Case{"not a dictionary", info("29")},
             Case{"not an executable file",
                  [this] {
                      fs::create_directories(bundle());
                      // The content would be a valid dictionary, but it is the plain text of the
                      // file and not a section of an executable, so no version is found.
                      std::ofstream(bundledHelper()) << R"({"CFBundleVersion":"29"})";
                  }},
         }) {
        SCOPED_TRACE(c.name);
        // Without this the file left by the previous case could supply the version, and a case
        // that writes nothing would not be tested.
        fs::remove_all(bundle());
        c.prepare();
        test::ScriptedHelperServer helper(socket(), "29");
        auto tool = makeTool({.requireRootPeer = false});
        hv::test::LogCapture capture;
        EXPECT_EQ(statusOf(*tool), false);
        EXPECT_THAT(capture.lines(), Contains("HelperTool: proxy failed"));
        EXPECT_EQ(helper.accepted(), 0);
    }
}

TEST_F(HelperToolTest, NoHelperListeningFailsAtOnceThroughTheErrorHandler) {
    fs::create_directories(bundle());
    // The bundled version has to be readable, otherwise the status would fail before a connection
    // is tried and the test would not reach the error handler.
    fs::copy_file(HV_HELPER_EXE, bundledHelper());
    auto tool = makeTool();
    hv::test::LogCapture capture;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(statusOf(*tool), false);
    // The bound includes the 20 ms that statusOf waits for a second completion, and lies far below
    // its 5 s limit, so a failure that came only from a time-out would be noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_THAT(capture.lines(), Contains(HasSubstr("HelperTool: connection failed ")));
}

TEST_F(HelperToolTest, ReportsReachTheTargetOnTheMainQueueInOrderAndLogLinesAreScrubbed) {
    test::ScriptedHelperServer helper(socket(), "29");
    auto tool = makeTool({.requireRootPeer = false});
    hv::test::LogCapture capture;
    capture.forbid("hunter2");
    // Connecting needs a message: the proxy's first call makes the connection.
    tool->proxy()->stopVpn();
    // Waits for the accepted connection and for the first message, as the helper has no connection
    // to send its reports on before that.
    ASSERT_TRUE(loop_.runUntil([&] { return helper.accepted() == 1 && !helper.selectors().empty(); }, 5s));

    using namespace ipc::selector;
    helper.send(logError, {std::string("login failed for password=hunter2 at the gateway")});
    helper.send(vpnTunnelDead);
    helper.send(vpnTunnelRevived);
    helper.send(vpnStarting);
    helper.send(vpnStartedWithFailReason, {std::string("no handshake")});
    helper.send(vpnStartedWithFailReason, {std::monostate{}});
    helper.send(vpnStopping);
    helper.send(vpnStopped);
    helper.send(getMTUResponseWithMtuSize, {std::monostate{}});
    helper.send(setMTUResponseWithSucceded, {true});
    helper.send(vpnTunnelKilled);
    // Eleven messages are sent but only eight become events. The log line and the two MTU
    // responses end in the log and do not reach the target.
    ASSERT_TRUE(loop_.runUntil([&] { return target_.events.size() == 8; }, 5s)) << target_.events.size();
    EXPECT_THAT(target_.events, ElementsAre("dead", "revived", "starting", "started:no handshake",
                                            "started:<none>", "stopping", "stopped", "killed"));
    EXPECT_TRUE(target_.allOnMain);

    const auto records = capture.records();
    const auto line = [&](const std::string& message) {
        return std::find_if(records.begin(), records.end(),
                            [&](const auto& r) { return r.message == message; }) != records.end();
    };
    EXPECT_TRUE(line("HelperTool: login failed for password=OBFUSCATED at the gateway"));
    EXPECT_TRUE(line("Failed to start vpn: no handshake"));
    EXPECT_TRUE(line("VPN tunnel is dead"));
    EXPECT_TRUE(line("VPN tunnel revived"));
    EXPECT_TRUE(line("getMTUResponse: nil"));
    EXPECT_TRUE(line("setMTUResponse: true"));
    const auto error = std::find_if(records.begin(), records.end(), [](const auto& r) {
        return r.message.rfind("HelperTool: login", 0) == 0;
    });
    ASSERT_NE(error, records.end());
    EXPECT_EQ(error->level, log::LogLevel::error);
    EXPECT_EQ(error->function, "logError(_:)");
}

// A helper quits when it has been idle a while; a call that meets one on its way out (the connection ends
// unanswered, or has ended and the main queue has not dropped it yet) goes to the helper started next, and
// the loss is reported once.
TEST_F(HelperToolTest, ACallThatMeetsAnEndingHelperGoesToTheNextOne) {
    struct Case {
        const char* name;
        bool endedBeforeTheCall;
    };
    for (const auto& c : {Case{"the connection ends unanswered", false},
                          Case{"the connection ended before the call", true}}) {
        SCOPED_TRACE(c.name);
        // A socket file left from the previous case would keep the new server from binding to the
        // path.
        fs::remove(socket());
        test::ScriptedHelperServer helper(socket(), "29");
        // An empty reply to the probe means that there is no error, which the caller sees as
        // nullopt.
        helper.answer(std::string(ipc::selector::ikev2Probe), std::monostate{});
        auto tool = makeTool({.requireRootPeer = false});
        int lost = 0;
        tool->setConnectionLostHandler([&] { ++lost; });
        const auto daemon = tool->ikev2Daemon();
        // This first probe makes the connection that the helper then ends. Without it the call
        // under test would simply open a fresh one.
        ASSERT_EQ(daemon->probe(), std::nullopt);
        if (c.endedBeforeTheCall) {
            const auto first = std::get<0>(tool->currentHelperConnection());
            helper.closeAll();
            // Polls for up to 2.5 s (500 times 5 ms) without running the loop. The connection thus
            // becomes invalid while the main queue has not yet dropped it, which is the state the
            // case is about.
            for (int i = 0; i < 500 && first->isValid(); ++i) std::this_thread::sleep_for(5ms);
            ASSERT_FALSE(first->isValid());
        } else {
            helper.endUnanswered(1);
        }
        // The main queue does not run meanwhile: the call must not need it.
        EXPECT_EQ(daemon->probe(), std::nullopt);
        // The first connection served the opening probe, and the second one carried the call that
        // was sent again.
        EXPECT_EQ(helper.accepted(), 2);
        // The loss handler is seen only once the main queue runs. The 100 ms also give a wrong
        // second report time to show up.
        loop_.runFor(100ms);
        EXPECT_EQ(lost, 1);
    }
}

// A served helper that ended leaves a moment without one listening (the loop that serves it starts the next
// one a second later): a call made then waits for it, within a few seconds.
TEST_F(HelperToolTest, ACallThatFindsNoHelperListeningWaitsForTheNextOne) {
    // Held by pointer so that the helper can be ended in the middle of the test while the tool
    // lives on.
    auto first = std::make_unique<test::ScriptedHelperServer>(socket(), "29");
    first->answer(std::string(ipc::selector::ikev2Probe), std::monostate{});
    auto tool = makeTool({.requireRootPeer = false});
    const auto daemon = tool->ikev2Daemon();
    ASSERT_EQ(daemon->probe(), std::nullopt);
    // The helper ends, and the application has seen its connection end.
    const auto ended = std::get<0>(tool->currentHelperConnection());
    first.reset();
    fs::remove(socket());
    // The call has to start from a connection already known to be dead, so that it meets a socket
    // path without a listener and not a connection that is just ending.
    for (int i = 0; i < 500 && ended->isValid(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(ended->isValid());
    std::unique_ptr<test::ScriptedHelperServer> next;
    // The next helper has to come from another thread, because this one is blocked inside the
    // probe while it waits.
    std::thread restart([&] {
        std::this_thread::sleep_for(1s);
        next = std::make_unique<test::ScriptedHelperServer>(socket(), "29");
        next->answer(std::string(ipc::selector::ikev2Probe), std::monostate{});
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon->probe(), std::nullopt);
    // The thread writes next, so it must have finished before this thread reads the pointer.
    restart.join();
    EXPECT_EQ(next->accepted(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);

    // None comes: the call fails after the wait, not after the reply's own time-out.
    const auto last = std::get<0>(tool->currentHelperConnection());
    next.reset();
    fs::remove(socket());
    for (int i = 0; i < 500 && last->isValid(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(last->isValid());
    const auto waited = std::chrono::steady_clock::now();
    // A probe that succeeds returns nullopt, which becomes the empty text here and so fails the
    // match.
    EXPECT_THAT(daemon->probe().value_or(""), HasSubstr("the helper cannot be reached"));
    EXPECT_LT(std::chrono::steady_clock::now() - waited, 5s);
}

// A start that finds no helper at the socket (one ended, the next not started yet) is reported as a lost
// connection, which sends it again once a helper answers; one that reaches a helper is not.
TEST_F(HelperToolTest, AStartThatFindsNoHelperIsReportedAsALostConnection) {
    auto tool = makeTool({.requireRootPeer = false});
    // Refers to the tool, so it is declared after it and destroyed before it.
    PrivilegedHelperLink link(*tool);
    int lost = 0;
    link.onConnectionLost([&] { ++lost; });
    link.startVpn("{}");
    // The loss is counted after the loop has run, not straight after startVpn.
    loop_.runFor(100ms);
    EXPECT_EQ(lost, 1);

    test::ScriptedHelperServer helper(socket(), "29");
    link.startVpn("{}");
    ASSERT_TRUE(loop_.runUntil([&] { return !helper.selectors().empty(); }, 5s));
    EXPECT_EQ(helper.selectors().front(), ipc::selector::startVpnWith);
    // Still one: the second start reached a helper and added no report.
    EXPECT_EQ(lost, 1);
}

TEST_F(HelperToolTest, EventsWithoutATargetAreDropped) {
    test::ScriptedHelperServer helper(socket(), "29");
    auto tool = makeTool({.requireRootPeer = false});
    RecordingTarget* current = nullptr;
    // The lookup reads current when it is called, so the test can switch the target on between two
    // reports without telling the tool.
    tool->callback().setTargetLookup([&] { return current; });
    tool->proxy()->stopVpn();
    ASSERT_TRUE(loop_.runUntil([&] { return !helper.selectors().empty(); }, 5s));
    helper.send(ipc::selector::vpnStarting);
    // Lets the first report arrive while there is still no target. If current were set right after
    // sending, "starting" could reach the target and the test would fail.
    loop_.runFor(200ms);
    current = &target_;
    helper.send(ipc::selector::vpnStopped);
    ASSERT_TRUE(loop_.runUntil([&] { return !target_.events.empty(); }, 5s));
    EXPECT_THAT(target_.events, ElementsAre("stopped"));
}

TEST_F(HelperToolTest, RefusesASocketServedByAnotherUserThanRoot) {
    // Only root can give the folder to another user and let the child switch to that user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    fs::create_directories(bundle());
    fs::copy_file(HV_HELPER_EXE, bundledHelper());
    // The child drops its rights before it creates the socket, so it needs a folder that its new
    // user may write to.
    const fs::path folder = dir_ / "nobody";
    fs::create_directories(folder);
    ::chown(folder.c_str(), 65534, 65534);
    ::chmod(dir_.path().c_str(), 0755);
    const fs::path impostor = folder / "helper.sock";
    // Tells the parent when the impostor is ready: the child writes one byte after its server
    // exists, and the parent's read blocks until then. Connecting earlier could fail for lack of a
    // listener and not because of the peer check.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // An impostor that would answer any version.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        test::ScriptedHelperServer helper(impostor, "99");
        [[maybe_unused]] auto written = ::write(ready[1], "x", 1);
        ::sleep(10);
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    // Built directly because makeTool would replace the socket path with the fixture's own. The
    // root-peer option is left at its default, which is the check under test.
    HelperTool impostorTool({.socketPath = impostor, .bundleDirectory = bundle(), .queue = &loop_});
    hv::test::LogCapture capture;
    // The impostor's 99 would pass the version comparison, so the refusal has to come from the
    // owner of the socket.
    EXPECT_EQ(statusOf(impostorTool), false);
    EXPECT_THAT(capture.lines(), Contains(HasSubstr("is not served by root")));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// The real helper executable, with this test program as its allowed client.
class RealHelperTest : public HelperToolTest {
  protected:
    // Skipping here also keeps the test body from running. The bundled file is a plain copy of the
    // executable that startHelper runs, so both have the same version and the helper counts as
    // current.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
        fs::create_directories(bundle());
        fs::copy_file(HV_HELPER_EXE, bundledHelper());
    }

    std::unique_ptr<hv::test::BackgroundProcess> startHelper(const std::string& netns = {}) {
        // A killed helper leaves its socket file behind. If it stayed, the wait below would end at
        // once, before the new helper is listening.
        fs::remove(socket());
        auto helper = std::make_unique<hv::test::BackgroundProcess>(
            std::vector<std::string>{HV_HELPER_EXE, "--socket", socket().string(), "--client",
                                     fs::read_symlink("/proc/self/exe").string(), "--state",
                                     (dir_ / "state/defaults.json").string(), "--resolv-conf",
                                     (dir_ / "resolv.conf").string()},
            hv::test::SpawnOptions{netns, {}, {}});
        // Waits up to 2.5 s for the socket file to appear. The check after it prints the helper's
        // output if it did not.
        for (int i = 0; i < 500 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(fs::exists(socket())) << helper->output();
        return helper;
    }
};

TEST_F(RealHelperTest, IsCurrentAndAKilledHelperIsReachedAgainOnTheNextCall) {
    auto helper = startHelper();
    auto tool = makeTool();
    EXPECT_EQ(statusOf(*tool), true);

    ::kill(helper->pid(), SIGKILL);
    helper->stop();
    // Until the main queue has dropped the dead connection, calls fail through the error handler.
    EXPECT_EQ(statusOf(*tool), false);
    helper = startHelper();
    // The drop reaches the main queue once the connection's reader has seen the end, which a busy machine
    // may delay; from then on calls reach the new helper.
    bool reached = false;
    for (int i = 0; i < 50 && !reached; ++i) {
        loop_.runFor(100ms);
        // An empty status, meaning no answer in time, counts as not reached, just like false, and
        // the loop tries again.
        reached = statusOf(*tool) == true;
    }
    EXPECT_TRUE(reached);
}

TEST_F(RealHelperTest, InstallingDropsTheConnectionSoTheNextCallMakesANewOne) {
    auto helper = startHelper();
    const fs::path fakePkexec = dir_ / "pkexec";
    // Stands in for an installation that succeeds without changing anything, so the helper already
    // running serves the next call.
    std::ofstream(fakePkexec) << "#!/bin/sh\nexit 0\n";
    fs::permissions(fakePkexec, fs::perms(0755));
    auto tool = makeTool({.pkexec = fakePkexec});
    EXPECT_EQ(statusOf(*tool), true);
    // Keeping the old connection alive also keeps its address from being reused, so the comparison
    // at the end really tells two objects apart.
    const auto before = std::get<0>(tool->currentHelperConnection());
    // The outer optional tells whether the completion has run, the inner one whether it brought an
    // error. A success is therefore an outer value that holds an empty inner one.
    std::optional<std::optional<HelperTool::InstallationError>> result;
    tool->install([&](auto error) { result = error; });
    // Checked before the loop runs: install drops the connection itself and does not leave that to
    // the completion.
    EXPECT_FALSE(before->isValid());
    ASSERT_TRUE(loop_.runUntil([&] { return result.has_value(); }, 5s));
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(statusOf(*tool), true);
    EXPECT_NE(std::get<0>(tool->currentHelperConnection()), before);
}

TEST_F(HelperToolTest, InstallationMapsPkexecRefusalsAndScriptFailures) {
    using Kind = HelperTool::InstallationErrorKind;
    struct Case {
        std::string name;
        std::string script;  // the fake pkexec; empty: there is none
        std::optional<Kind> kind;
        int code;
        std::string description;
    };
    for (const auto& c : {
             // Exit codes 126 and 127 both become noAuthorization with code 0. Another failure
             // keeps its exit code and takes the script's error output as description, while a
             // pkexec that cannot be run gives ENOENT.
             Case{"installed", "exit 0", std::nullopt, 0, ""},
             Case{"prompt dismissed (126)", "exit 126", Kind::noAuthorization, 0, ""},
             Case{"not authorised (127)", "exit 127", Kind::noAuthorization, 0, ""},
             Case{"the script failed", "echo 'install-helper: no unit' >&2; exit 1", Kind::installationFailed,
                  1, "install-helper: no unit\n"},
             Case{"no pkexec", "", Kind::installationFailed, ENOENT, "cannot run "},
         }) {
        SCOPED_TRACE(c.name);
        const fs::path fakePkexec = dir_ / "pkexec";
        // The last case needs the path to be empty, and the script of the case before it would
        // otherwise still be there.
        fs::remove(fakePkexec);
        if (!c.script.empty()) {
            // The fake writes its arguments to a file before it runs the case's script, so they
            // are recorded even when that script exits with an error.
            std::ofstream(fakePkexec) << "#!/bin/sh\necho \"$@\" > " << (dir_ / "args").string() << "\n"
                                      << c.script << "\n";
            fs::permissions(fakePkexec, fs::perms(0755));
        }
        auto tool = makeTool({.pkexec = fakePkexec});
        std::optional<std::optional<HelperTool::InstallationError>> result;
        tool->install([&](auto error) {
            EXPECT_TRUE(loop_.isCurrent());
            result = error;
        });
        ASSERT_TRUE(loop_.runUntil([&] { return result.has_value(); }, 5s));
        ASSERT_EQ(result->has_value(), c.kind.has_value());
        if (!c.kind) continue;
        EXPECT_EQ((*result)->kind, *c.kind);
        EXPECT_EQ((*result)->code, c.code);
        EXPECT_THAT((*result)->description, HasSubstr(c.description));
    }
    // The file comes from the case whose script failed, since the case after it has no pkexec that
    // could write one.
    std::ifstream args(dir_ / "args");
    std::string line;
    std::getline(args, line);
    // Only the script: what it turns on is the package's, nothing the caller names.
    EXPECT_EQ(line, (bundle() / "install-helper.sh").string());
}

TEST_F(HelperToolTest, ASuccessfulInstallationRestartsTheApplicationWhenItLacksTheGroup) {
    struct Case {
        std::string name;
        int pkexecExit;
        bool lacksGroup;
        bool alreadyRestarted;
        bool restarts;
    };
    // A restart needs three things at once: the installation succeeded, the group is missing and
    // the marker is not set. Each of the other rows breaks one of them.
    for (const auto& c : {
             Case{"installed, the group missing: restarts", 0, true, false, true},
             Case{"installed, the group held: goes on", 0, false, false, false},
             Case{"installed, but this is the restart already: goes on", 0, true, true, false},
             Case{"installation failed: goes on", 1, true, false, false},
             Case{"prompt dismissed: goes on", 126, true, false, false},
         }) {
        SCOPED_TRACE(c.name);
        const fs::path fakePkexec = dir_ / "pkexec";
        std::ofstream(fakePkexec) << "#!/bin/sh\nexit " << c.pkexecExit << "\n";
        fs::permissions(fakePkexec, fs::perms(0755));
        std::vector<std::vector<std::string>> restarts;
        HelperTool::GroupRelaunch relaunch;
        relaunch.needed = [&] { return c.lacksGroup; };
        // A restart that fails: the application goes on, and the installation's result arrives.
        relaunch.exec = [&](const std::vector<std::string>& argv) {
            // Recording the command and returning a text plays a restart that failed. One that
            // worked would replace the test process and never return.
            restarts.push_back(argv);
            return std::string("no sg here");
        };
        // The marker is what the restarted program finds in its environment. It keeps a program
        // that still lacks the group from restarting again and again.
        if (c.alreadyRestarted) ::setenv(HelperTool::groupRelaunchMarker, "1", 1);
        auto tool = makeTool({.pkexec = fakePkexec, .groupRelaunch = relaunch});
        hv::test::LogCapture capture;
        std::optional<std::optional<HelperTool::InstallationError>> result;
        tool->install([&](auto error) { result = error; });
        // The result arrives in every row, also when a restart was tried, because the fake restart
        // returns.
        ASSERT_TRUE(loop_.runUntil([&] { return result.has_value(); }, 5s));
        ::unsetenv(HelperTool::groupRelaunchMarker);
        EXPECT_EQ(result->has_value(), c.pkexecExit != 0);
        ASSERT_EQ(restarts.size(), c.restarts ? 1u : 0u);
        if (!c.restarts) continue;
        // This very program, with its arguments, started again by sg with the helper's group.
        auto expected = HelperTool::ownCommandLine();
        ASSERT_FALSE(expected.empty());
        // The first word is the resolved path of the executable, not the name the program was
        // started under.
        EXPECT_EQ(expected[0], fs::read_symlink("/proc/self/exe").string());
        EXPECT_EQ(restarts[0], HelperTool::groupRelaunchCommand(expected));
        // sg takes the whole command as one text after -c, so the program's path is quoted inside
        // it. The marker is set in the same text and thereby reaches the restarted program.
        EXPECT_THAT(restarts[0],
                    ElementsAre("/usr/bin/sg", "halvane", "-c",
                                HasSubstr("HALVANE_GROUP_RELAUNCH=1 exec '" + expected[0] + "'")));
        EXPECT_THAT(capture.lines(),
                    Contains(HasSubstr("cannot restart with the helper's group: no sg here")));
    }
}

// Mode 0755 lacks the set-user-ID bit, so the program is refused even when the test runs as root
// and owns the file.
TEST(HelperToolRestartTest, RunsOnlyARootOwnedSetUserIdProgram) {
    hv::test::TempDir dir;
    const fs::path program = dir / "sg";
    std::ofstream(program) << "#!/bin/sh\necho ran > " << (dir / "ran").string() << "\n";
    fs::permissions(program, fs::perms(0755));
    EXPECT_THAT(HelperTool::execReplacingProcess({program.string(), "halvane"}),
                HasSubstr("is not a set-user-ID program of root's"));
    EXPECT_THAT(HelperTool::execReplacingProcess({(dir / "missing").string()}), HasSubstr("No such file"));
    // The script would leave this file if it had run. Its absence shows that the refusal came
    // before the program was started.
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

}  // namespace
}  // namespace hv::connection
