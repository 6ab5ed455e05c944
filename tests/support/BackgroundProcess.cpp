/*
 * Starts a test process through fork and exec, optionally inside a network namespace and with
 * private mounts, and later collects its output and exit code. The parent prepares strings, paths
 * and descriptors; the child only makes system calls and reports a failed step into the captured
 * output before exiting. Output goes to an in-memory file that can be read at any time. reap() is
 * the one place that collects the exit status, and running(), wait() and stop() all rely on it.
 */
#include "support/BackgroundProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/RunCommand.h"

extern char** environ;

namespace hv::test {

namespace {

// Only async-signal-safe calls between fork and exec: the test program has other threads.
void say(const char* a, const char* b = "", const char* c = "") {
    for (const char* part : {a, b, c}) {
        if (::write(STDERR_FILENO, part, std::strlen(part)) < 0) return;
    }
}

[[noreturn]] void fail(int code, const char* what, const char* detail) {
    // Saved first, because the writes below may change errno before it is printed.
    const int error = errno;
    say("hv-test spawn: ", what, " ");
    say(detail, ": ", std::strerror(error));
    say("\n");
    ::_exit(code);
}

// An extra entry replaces an inherited one of the same name: with PATH=/a inherited and PATH=/b
// given, only PATH=/b is passed on. Names are compared up to the first '='.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& e : extra) replaced = replaced || e.substr(0, e.find('=')) == name;
        if (!replaced) result.push_back(text);
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

// The result points into the given strings, so they must outlive it and stay unchanged until exec.
// The closing null is what execve needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
    ::signal(SIGPIPE, SIG_IGN);
    // Close-on-exec keeps this descriptor out of other programs; the copies made by dup2 in the
    // child do not inherit the flag and stay open across exec.
    outputFd_ = ::memfd_create("hv-test-process-output", MFD_CLOEXEC);

    // Everything the child needs is built here, before fork.
    std::vector<std::string> args = argv;
    std::vector<char*> argPointers = pointers(args);
    std::vector<std::string> env = environmentWith(options.env);
    std::vector<char*> envPointers = pointers(env);
    // The PATH search allocates, so it is done before fork. An empty result is not reported here
    // but by the child, as exit code 127.
    const std::string program = argv.empty() ? std::string() : findTool(argv[0]).value_or(std::string());
    const std::string programName = argv.empty() ? std::string("(empty command)") : argv[0];
    int netnsFd = -1;
    std::string netnsPath;
    std::vector<std::pair<std::string, std::string>> etcBinds;
    if (!options.netns.empty()) {
        netnsPath = "/run/netns/" + options.netns;
        netnsFd = ::open(netnsPath.c_str(), O_RDONLY | O_CLOEXEC);
        std::error_code ec;
        // With the error code, a missing /etc/netns folder gives an empty loop instead of an
        // exception.
        for (const auto& entry : std::filesystem::directory_iterator("/etc/netns/" + options.netns, ec)) {
            etcBinds.emplace_back(entry.path().string(), "/etc/" + entry.path().filename().string());
        }
    }
    const bool ownMounts = !options.netns.empty() || !options.tmpfsDirs.empty();
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(outputFd_, STDOUT_FILENO);
        ::dup2(outputFd_, STDERR_FILENO);
        // The network namespace is joined before /sys is mounted, since a new sysfs shows the
        // namespace of the process that mounts it.
        if (!netnsPath.empty()) {
            if (netnsFd < 0) fail(126, "cannot open", netnsPath.c_str());
            if (::setns(netnsFd, CLONE_NEWNET) != 0) fail(126, "setns", netnsPath.c_str());
        }
        if (ownMounts) {
            if (::unshare(CLONE_NEWNS) != 0) fail(126, "unshare", "mount namespace");
            // Without this, the mounts below could spread back to the host through shared
            // propagation.
            if (::mount("", "/", "none", MS_SLAVE | MS_REC, nullptr) != 0) fail(126, "mount", "/ as slave");
        }
        if (!netnsPath.empty()) {
            // Like `ip netns exec`: /sys shows the namespace's own interfaces; failures here are not fatal.
            ::umount2("/sys", MNT_DETACH);
            ::mount(options.netns.c_str(), "/sys", "sysfs", 0, nullptr);
            for (const auto& [from, to] : etcBinds)
                ::mount(from.c_str(), to.c_str(), "none", MS_BIND, nullptr);
        }
        for (const auto& dir : options.tmpfsDirs) {
            ::mkdir(dir.c_str(), 0755);
            if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0)
                fail(126, "tmpfs on", dir.c_str());
        }
        if (program.empty()) {
            // No call has failed at this point, so the reason printed by fail() is set by hand.
            errno = ENOENT;
            fail(127, "cannot run", programName.c_str());
        }
        ::execve(program.c_str(), argPointers.data(), envPointers.data());
        // Reached only when execve fails, as a successful one does not return.
        fail(127, "exec", program.c_str());
    }
    if (pid_ > 0) {
        ::setpgid(pid_, pid_);  // also here, so stop() right after start reaches the group
        // This descriptor becomes readable when the process ends, which lets reap() wait with a
        // time limit.
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    } else {
        // Fork failed. Marking it as reaped keeps stop() from signalling with pid_ at -1, where
        // kill(-1) would address every process it may signal.
        reaped_ = true;
        exitCode_ = 127;
    }
    if (netnsFd >= 0) ::close(netnsFd);
    if (devNull >= 0) ::close(devNull);
}

BackgroundProcess::~BackgroundProcess() {
    // Must precede the closing of pidfd_, which stop() still polls through reap().
    stop();
    if (pidfd_ >= 0) ::close(pidfd_);
    if (outputFd_ >= 0) ::close(outputFd_);
}

// Returns true once the exit status is known and false if the process is still running after the
// wait. A wait of zero only checks. The status can be collected just once, so it is kept in
// exitCode_.
bool BackgroundProcess::reap(std::chrono::milliseconds wait) {
    if (reaped_) return true;
    pollfd fd{pidfd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    reaped_ = true;
    // A signal death follows the shell's convention: SIGTERM, number 15, gives 143.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool BackgroundProcess::running() {
    return !reap(std::chrono::milliseconds(0));
}

std::string BackgroundProcess::output() const {
    std::string text;
    if (outputFd_ < 0) return text;
    char buffer[65536];
    for (off_t offset = 0;;) {
        // Reads at its own offset. The child's output descriptors share the file position with
        // this one, so moving it would make the child write in the wrong place.
        const ssize_t n = ::pread(outputFd_, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return text;
}

bool BackgroundProcess::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (output().find(needle) != std::string::npos) return true;
        if (!running() || std::chrono::steady_clock::now() >= deadline) {
            // Looks once more, since the text may have been written between the first look and the
            // end of the process.
            return output().find(needle) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<int> BackgroundProcess::wait(std::chrono::milliseconds timeout) {
    if (!reap(timeout)) return std::nullopt;
    return exitCode_;
}

int BackgroundProcess::stop(std::chrono::milliseconds grace) {
    // Also covers a process that ended earlier, whose number may already belong to another one.
    if (reaped_) return exitCode_;
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    if (!reap(grace)) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so this repeats until the status is collected, without an
        // overall limit.
        while (!reap(std::chrono::milliseconds(1000))) {
        }
    }
    // Children left behind in the group go too.
    ::kill(-pid_, SIGKILL);
    return exitCode_;
}

}  // namespace hv::test
