#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

struct CommandResult {
    int exitCode = -1;  // the exit status, or 128 + signal number when a signal ended the process
    bool timedOut = false;
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error, byte for byte

    bool ok() const { return exitCode == 0 && !timedOut; }
    // "exit 3: <stderr>" for assertion messages.
    std::string describe() const;
};

struct CommandOptions {
    std::chrono::milliseconds timeout{30000};  // then the whole process group gets SIGKILL
    std::string input;                         // written to standard input, which is then closed
};

// Runs argv[0] (looked up on PATH) with the given arguments, no shell, in its own process group, and collects
// its output. Returns once the process has exited, even when a background child still holds the output pipes.
// A program that cannot be started gives exit code 127 and the reason in err.
CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// The full path of an executable on PATH (or in /usr/sbin, /sbin), if there is one.
std::optional<std::string> findTool(const std::string& name);

// Skips the running test (GTEST_SKIP) with a reason when `name` is not installed; returns whether it is.
// Call it from SetUp() or use HV_REQUIRE_TOOL in a test body.
bool requireTool(const std::string& name);

// Skips the running test (GTEST_SKIP) with a reason when a user other than the file's owner cannot reach
// `path` (a clone in a folder such as /root, mode 0700); returns whether others can. For a case that runs a
// program of the build as another user.
bool requireReachableByOthers(const std::string& path);

}  // namespace hv::test

#define HV_REQUIRE_TOOL(name) \
    if (!::hv::test::requireTool(name)) return
