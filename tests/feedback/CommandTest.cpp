#include "feedback/Command.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "feedback/DeviceInfo.h"
#include "feedback/DiagnosticCommands.h"
#include "support/FakeTools.h"

namespace hv::feedback {
namespace {

using namespace std::chrono_literals;

struct ToolRun {
    int status = 99;
    std::string out, err;
    int calls = 0;
};

ToolRun runTool(const std::string& path, int timeout = 1, std::vector<std::string> arguments = {}) {
    Command command(timeout, std::move(arguments));
    command.setLaunchPath(path);
    ToolRun run;
    command.run([&](int status, const std::string& out, const std::string& err) {
        run.status = status, run.out = out, run.err = err, ++run.calls;
    });
    return run;
}

std::optional<std::string> output(const std::string& path, int timeout = 1) {
    Command command(timeout, {});
    command.setLaunchPath(path);
    return command.run();
}

// Processes whose parent is this test process.
std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t parent = 0;
        std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent);
        if (parent == ::getpid()) children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

TEST(FeedbackCommandTest, UnameGivesItsLineAndTheEmptyErrorAfterALineFeed) {
    const auto uname = CmdUName().run();
    ASSERT_TRUE(uname);
    ASSERT_GT(uname->size(), 3u);
    EXPECT_EQ(uname->find('\n'), uname->size() - 2) << *uname;
    EXPECT_EQ(uname->substr(uname->size() - 2), "\n\n");
}

TEST(FeedbackCommandTest, OutputOnlyForStatusZeroWithSomethingOnStandardOutput) {
    test::FakeTools tools;
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"status 0 with both streams", tools.output("both", "out\n", 0, "trace\n"), "out\n\ntrace\n"},
        {"status 1 with a long trace", tools.output("fails", "partial", 1, std::string(5000, 'x')),
         std::nullopt},
        {"status 0, nothing on standard output", tools.output("quiet", "", 0, "only an error\n"),
         std::nullopt},
        {"no such tool", (tools.dir() / "missing").string(), std::nullopt},
        {"no path at all", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output(c.path), c.expected);
    }
    const ToolRun failed = runTool(tools.output("fails2", "o", 3, "e").string());
    EXPECT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.out, "o");
    EXPECT_EQ(failed.err, "e");
    const ToolRun missing = runTool("/nonexistent/tool");
    EXPECT_EQ(missing.calls, 1);
    EXPECT_EQ(missing.status, -1);
}

TEST(FeedbackCommandTest, ACommandRunsOnce) {
    Command command(1, {"once"});
    command.setLaunchPath("/usr/bin/echo");
    EXPECT_EQ(command.run(), "once\n\n");
    EXPECT_EQ(command.run(), std::nullopt);
}

TEST(FeedbackCommandTest, KeepsCharactersSplitBetweenReadsAndReplacesOnlyInvalidBytes) {
    test::FakeTools tools;
    // "é" is two bytes: seven pieces of the 25-byte text split several of them.
    const std::string text = "éééééééééééé\n";
    // Seven processes and six pauses can outlast a second on a busy machine.
    EXPECT_EQ(output(tools.chunked("slow", text, 7, 20).string(), 20), text + "\n");
    EXPECT_EQ(output(tools.output("odd", std::string("eth0\xff mtu 1500\n", 15)).string()),
              "eth0\xEF\xBF\xBD mtu 1500\n\n");
    EXPECT_EQ(textFromBytes("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(textFromBytes("\xf0\x9f\x98\x80 ok"), "\xf0\x9f\x98\x80 ok");
}

TEST(FeedbackCommandTest, ASlowToolGivesNothingAfterItsTimeOutAndLeavesNoChild) {
    test::FakeTools tools;
    // The tool's own child is in its process group and goes with it.
    for (const auto& body : {std::string("exec sleep 5"), std::string("sleep 5 & echo started; wait")}) {
        SCOPED_TRACE(body);
        const auto tool = tools.script("slow", body);
        const auto begin = std::chrono::steady_clock::now();
        const ToolRun run = runTool(tool.string(), 1);
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(run.status, -1);
        EXPECT_GE(took, 1s);
        EXPECT_LT(took, 1500ms);
        EXPECT_TRUE(childrenOfThisProcess().empty());
        EXPECT_EQ(output(tool.string(), 1), std::nullopt);
    }
    EXPECT_EQ(output("/usr/bin/sleep", 0), std::nullopt);
}

TEST(FeedbackCommandTest, DoesNotWaitForABackgroundChildThatKeepsTheOutputOpen) {
    test::FakeTools tools;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(output(tools.script("daemon", "sleep 3 & echo up; exit 0").string()), "up\n\n");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 900ms);
}

TEST(FeedbackCommandTest, DeviceInfoIsTheModelAndUnameEachWhenPresent) {
    const auto uname = CmdUName().run();
    ASSERT_TRUE(uname);
    EXPECT_EQ(DeviceInfo::deviceInfo(std::nullopt), uname);
    EXPECT_EQ(DeviceInfo::deviceInfo(std::string("ThinkPad X13")).value_or("").substr(0, 13),
              "ThinkPad X13\n");
}

}  // namespace
}  // namespace hv::feedback
