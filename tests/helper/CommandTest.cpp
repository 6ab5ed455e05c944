/*
 * Runs real child processes, mostly throwaway scripts from FakeTools, through Command and checks
 * what run() hands back. An empty optional means the tool was not run, because it could not be
 * started or its input was too long. Otherwise a result comes back whatever the exit status, with
 * both outputs as text, and a time-out is marked inside it. Some tests measure elapsed time, so
 * their limits leave room for a loaded machine.
 */
#include "helper/Command.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/FakeTools.h"

namespace hv::helper {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(CommandTest, ReportsExitStatusAndBothOutputs) {
    test::FakeTools tools;
    struct Case {
        std::string name;
        int exitCode;
        std::string out;
        std::string err;
    };
    for (const auto& c : {Case{"success", 0, "default via 192.0.2.1 dev eth0\n", ""},
                          Case{"failure with a message", 2, "", "Error: Nexthop has invalid gateway.\n"},
                          Case{"both streams", 3, "partial\n", "warning\n"}}) {
        SCOPED_TRACE(c.name);
        const auto tool = tools.output("ip", c.out, c.exitCode, c.err);
        const auto result = Command(tool, {"-4", "route", "show", "default"}).run();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.exitCode);
        EXPECT_EQ(result->succeeded(), c.exitCode == 0);
        EXPECT_FALSE(result->timedOut);
        EXPECT_EQ(result->standardOutput, c.out);
        EXPECT_EQ(result->standardError, c.err);
    }
}

TEST(CommandTest, PassesArgumentsVerbatimWithoutAShell) {
    test::FakeTools tools;
    const auto tool = tools.script("networksetup", "exit 0");
    const std::vector<std::string> arguments = {"-setdnsservers", "Wi-Fi; rm -rf /", "$(reboot)", "a b", ""};
    ASSERT_TRUE(Command(tool, arguments).run());
    // One call with exactly these five strings. A shell would have cut the line at the semicolon,
    // run the substitution, split "a b" and lost the empty argument.
    EXPECT_THAT(tools.calls("networksetup"), ElementsAre(arguments));
}

TEST(CommandTest, AMissingOrNonExecutableToolIsNotRun) {
    test::FakeTools tools;
    EXPECT_EQ(Command(tools.dir() / "absent", {}).run(), std::nullopt);
    const auto plain = tools.dir() / "plain";
    // The stream creates the file without execute permission, so a sound script alone is not
    // enough.
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    EXPECT_EQ(Command(plain, {}).run(), std::nullopt);
    EXPECT_EQ(Command("", {}).run(), std::nullopt);
}

TEST(CommandTest, JoinsOutputSplitOverReadsAndKeepsCharactersSplitBetweenThem) {
    test::FakeTools tools;
    // "é" is two bytes; seven pieces of a 14-byte text split several of them.
    const std::string text = "éééééééééééé\n";
    const auto tool = tools.chunked("slow", text, 7, 20);
    // Seven processes and six pauses: on a busy machine that can outlast the default time-out.
    const auto result = Command(tool, {}, 20s).run();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->timedOut);
    // The bytes have to be joined before they are decoded; decoding each read by itself would turn
    // the halves of a split character into replacement characters.
    EXPECT_EQ(result->standardOutput, text);
}

TEST(CommandTest, InvalidUtf8BecomesReplacementCharactersAndTheRestIsKept) {
    test::FakeTools tools;
    // The length of 17 takes in the last byte, 0xC3, which opens a two-byte character that never
    // ends. It, 0xFF and 0xFE each give one replacement character.
    const auto tool = tools.output("odd", std::string("eth0\xff\xfe mtu 1500\n\xc3", 17), 0);
    const auto result = Command(tool, {}).run();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->standardOutput, "eth0\xEF\xBF\xBD\xEF\xBF\xBD mtu 1500\n\xEF\xBF\xBD");
    EXPECT_EQ(textFromOutput("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // no surrogates
    EXPECT_EQ(textFromOutput("\xf0\x9f\x98\x80 ok"), "\xf0\x9f\x98\x80 ok");
}

// Signal 0 delivers nothing and only tests for the process; an error other than ESRCH, such as
// EPERM, still means it exists. A killed child that was not waited for also counts as existing, so
// a missing reap shows.
bool processExists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(CommandTest, AToolThatOutlivesItsTimeOutIsKilledAndReaped) {
    test::FakeTools tools;
    struct Case {
        std::string name;
        std::string body;
        int status;
    };
    // The script notes its own process id, and exec keeps that id for sleep, so the process
    // checked below is the one that was signalled. The status is 128 plus the signal that ended
    // it: 128 + 15 = 143 for SIGTERM, 128 + 9 = 137 for SIGKILL.
    for (const auto& c :
         {Case{"ends on SIGTERM", "echo $$ > \"$0.pid\"; echo started; exec sleep 30", 128 + SIGTERM},
          Case{"ignores SIGTERM",
               "echo $$ > \"$0.pid\"; trap '' TERM; echo started; while :; do sleep 0.05; done",
               128 + SIGKILL}}) {
        SCOPED_TRACE(c.name);
        const auto tool = tools.script("hang", c.body);
        // Long enough for a shell to start and say so on a loaded machine (300 ms was not, at 24 tests at a
        // time on 8 cores).
        const auto timeout = 1500ms;
        const auto begin = std::chrono::steady_clock::now();
        const auto result = Command(tool, {}, timeout).run();
        const auto took = std::chrono::steady_clock::now() - begin;
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->timedOut);
        EXPECT_FALSE(result->succeeded());
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->standardOutput, "started\n");
        EXPECT_GE(took, timeout);
        EXPECT_LT(took, timeout + Command::killGracePeriod + 1s);
        std::ifstream pidFile(tool.string() + ".pid");
        pid_t pid = 0;
        pidFile >> pid;
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(processExists(pid)) << "the tool is still there";
    }
}

TEST(CommandTest, DoesNotWaitForABackgroundChildThatKeepsTheOutputOpen) {
    test::FakeTools tools;
    // Like wireguard-go: the parent reports and exits, its daemon child lives on with the same stdout.
    const auto tool = tools.script("daemon", "sleep 5 & echo up; exit 0");
    const auto begin = std::chrono::steady_clock::now();
    const auto result = Command(tool, {}).run();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->standardOutput, "up\n");
    // Reading until the output closes would take the five seconds of the sleeping child, far over
    // this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 900ms);
}

TEST(CommandTest, AZeroTimeOutEndsAToolThatIsStillRunning) {
    test::FakeTools tools;
    // Zero is a limit that has already passed, not a way to ask for no limit.
    const auto result = Command(tools.script("slow", "sleep 5"), {}, 0ms).run();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timedOut);
}

}  // namespace
}  // namespace hv::helper

namespace hv::helper {
namespace {

TEST(CommandInputTest, GivesTheToolItsInputAndRefusesInputThatDoesNotFitAPipe) {
    // cat ends only at the end of its input, so the writing side must be closed after the text or
    // this would run into the time-out.
    const auto echoed = Command("/bin/cat", {}, Command::defaultTimeout, "route show\nlink show\n").run();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->standardOutput, "route show\nlink show\n");
    // Without input the tool reads an empty standard input rather than the helper's.
    const auto empty = Command("/bin/cat", {}).run();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->standardOutput, "");
    EXPECT_FALSE(
        Command("/bin/cat", {}, Command::defaultTimeout, std::string(Command::maxInputBytes + 1, 'x')).run());
}

}  // namespace
}  // namespace hv::helper
