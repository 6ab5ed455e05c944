#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

struct SpawnOptions {
    // Network namespace (a name under /run/netns) to run in; empty keeps the caller's.
    std::string netns;
    // Folders that get a fresh tmpfs in a private mount namespace, in this order ("/run", or
    // "/var/run/wireguard" so a server-side wireguard-go keeps its UAPI socket away from the client side).
    // A missing folder is created first. The process also sees its namespace's /sys and the files of
    // /etc/netns/<netns>/ over /etc, as under `ip netns exec`.
    std::vector<std::string> tmpfsDirs;
    // Extra NAME=VALUE entries added to the environment (e.g. "WG_PROCESS_FOREGROUND=1").
    std::vector<std::string> env;
};

// A long-lived process (a test peer) in its own process group, with standard output and error captured
// together. The destructor stops it. A program that daemonizes escapes the process group: keep it in the
// foreground (wireguard-go: WG_PROCESS_FOREGROUND=1), or let NetnsFixture's clean-up kill what is left in the
// namespace.
class BackgroundProcess {
  public:
    // Starts argv[0] (looked up on PATH). When the set-up or exec fails, the process exits at once with
    // code 126/127 and the reason in output().
    BackgroundProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Everything written to standard output and error so far.
    std::string output() const;
    // Polls output() until it contains `needle` or the process ends; returns whether it was found.
    bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout);
    // Waits up to `timeout` for the process to end by itself; returns its exit code if it did.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM to the process group, SIGKILL after `grace`; returns the exit code (128 + signal when killed).
    // Calling it again returns the same code.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  private:
    bool reap(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int outputFd_ = -1;
    bool reaped_ = false;
    int exitCode_ = -1;
};

}  // namespace hv::test
