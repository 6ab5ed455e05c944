/*
 * Creates small executables through FakeTools, runs them with runCommand and checks what comes
 * back: exit code, timeout, exact output bytes and pacing. Calls are also recorded, and can be
 * read back by tool name as argument lists.
 */
#include "support/FakeTools.h"

#include <gtest/gtest.h>

#include "support/RunCommand.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

TEST(FakeToolsTest, ToolsExitSleepAndWriteExactBytes) {
    FakeTools tools;
    const auto failing = tools.script("failing", "exit 3");
    EXPECT_EQ(runCommand({failing.string()}).exitCode, 3);

    CommandOptions brief;
    brief.timeout = 300ms;
    EXPECT_TRUE(runCommand({tools.script("slow", "sleep 5").string()}, brief).timedOut);

    // The length is given because the text holds a zero byte, at which a plain literal would end.
    const std::string notUtf8("\xff\xfe caf\xe9 \xc3\x28 \0 end", 16);
    const CommandResult bytes = runCommand({tools.output("bytes", notUtf8, 4, "warn \x80").string()});
    EXPECT_EQ(bytes.out, notUtf8);
    EXPECT_EQ(bytes.err, "warn \x80");
    EXPECT_EQ(bytes.exitCode, 4);
}

TEST(FakeToolsTest, ChunkedOutputArrivesWholeInOrder) {
    FakeTools tools;
    std::string big;
    for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\n";
    const auto started = std::chrono::steady_clock::now();
    const CommandResult result = runCommand({tools.chunked("talkative", big, 20, 5).string()});
    EXPECT_TRUE(result.ok()) << result.err;
    EXPECT_EQ(result.out, big);
    // Twenty pieces have 19 pauses between them, so at least 95 ms must pass.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 19 * 5ms) << "pieces should be paced";
}

TEST(FakeToolsTest, RecordsEveryCallsArgumentsFoundThroughPath) {
    FakeTools tools;
    tools.output("ip", "ok\n");
    ScopedEnv path("PATH", tools.pathWithToolsFirst());
    EXPECT_EQ(runCommand({"ip", "route", "add", "0.0.0.0/1", "dev", "utun3"}).out, "ok\n");
    runCommand({"ip", "", "two words", "$HOME", "new\nline"});
    runCommand({"ip"});
    // The tool's own name is left out, and a call without arguments still counts, as an empty
    // list.
    const std::vector<std::vector<std::string>> expected = {
        {"route", "add", "0.0.0.0/1", "dev", "utun3"},
        {"", "two words", "$HOME", "new\nline"},
        {},
    };
    EXPECT_EQ(tools.calls("ip"), expected);
    EXPECT_TRUE(tools.calls("never-called").empty());
}

}  // namespace
}  // namespace hv::test
