#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hv::helper {

// What one finished run of a system tool produced.
struct CommandResult {
    // The exit code, or 128 + the signal number when a signal ended the process.
    int status = -1;
    std::string standardOutput;
    std::string standardError;
    // The process outlived its time-out and was killed.
    bool timedOut = false;

    bool succeeded() const { return status == 0 && !timedOut; }
};

// The helper's only way of starting a process: a fixed tool path and an argument vector (never a shell, so
// addresses and names from the client cannot change what runs), both output streams collected, and a hard
// time-out. When run() returns the process has ended and been reaped: a process that outlives the time-out is
// sent SIGTERM, then SIGKILL after a short grace period.
class Command {
  public:
    static constexpr std::chrono::milliseconds defaultTimeout{1000};
    static constexpr std::chrono::milliseconds killGracePeriod{200};

    // Inputs are small (a few commands for `ip -batch -`); one that does not fit a pipe's buffer is refused.
    static constexpr std::size_t maxInputBytes = 16384;

    // `input` is written to the tool's standard input, which is then closed; without it the tool reads
    // /dev/null.
    Command(std::filesystem::path tool, std::vector<std::string> arguments,
            std::chrono::milliseconds timeout = defaultTimeout, std::string input = {});

    // Runs the tool once and blocks until it has ended or been killed. std::nullopt when the tool could not
    // be started (missing, not executable).
    std::optional<CommandResult> run() const;

  private:
    std::filesystem::path tool_;
    std::vector<std::string> arguments_;
    std::chrono::milliseconds timeout_;
    std::string input_;
};

// Output bytes as text: valid UTF-8 is kept as is, each invalid sequence becomes U+FFFD. Decoding the whole
// output at once means a character split across two reads is never lost.
std::string textFromOutput(const std::string& bytes);

}  // namespace hv::helper
