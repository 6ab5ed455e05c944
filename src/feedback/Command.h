#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hv::feedback {

// Runs one diagnostic tool by its absolute path with fixed arguments and collects what it prints. The tool
// inherits the application's environment and working directory; its standard input is /dev/null. A command
// object runs once.
class Command {
  public:
    using Completion = std::function<void(std::int32_t status, const std::string& standardOutput,
                                          const std::string& standardError)>;

    // A time-out of 0 or less waits no time at all.
    Command(int timeout, std::vector<std::string> arguments);
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    void setLaunchPath(std::string path) { launchPath_ = std::move(path); }
    const std::string& launchPath() const { return launchPath_; }
    const std::vector<std::string>& arguments() const { return arguments_; }
    int timeout() const { return timeout_; }

    // Starts the tool and blocks until it ends or the time-out passes; calls the completion once on the
    // calling thread. A tool still running at the time-out is killed with its process group and reaped
    // before this returns; the completion then gets status -1. A tool that cannot be started (no path, no
    // file, a second run) gives status -1 and empty texts.
    void run(const Completion& completion);
    // Standard output, a line feed and standard error when the tool ended in time with status 0 and printed
    // something on standard output; otherwise nothing.
    std::optional<std::string> run();

  private:
    int timeout_ = 0;
    std::vector<std::string> arguments_;
    std::string launchPath_;
    bool used_ = false;
};

// Output bytes as text: valid UTF-8 is kept, each invalid sequence becomes U+FFFD. The output is decoded
// once, after the tool ended, so a character split between two reads is kept whole.
std::string textFromBytes(const std::string& bytes);

}  // namespace hv::feedback
