#include "helper/Command.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace hv::helper {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A tool that floods its output must not exhaust the helper's memory; nothing it runs prints this much.
constexpr std::size_t maxOutputBytes = 4 * 1024 * 1024;

using Fd = hv::UniqueFd;
using hv::Pipe;

// Reads what is available now; false once the pipe reached end of file (or failed).
bool readAvailable(int fd, std::string& into) {
    std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            const std::size_t room = maxOutputBytes - std::min(maxOutputBytes, into.size());
            into.append(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), room));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

int statusFromWait(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

// Waits up to `timeout` for the child to end; the wait status when it did.
std::optional<int> waitForExit(pid_t pid, int pidfd, std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        int wstatus = 0;
        const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) return wstatus;
        if (r < 0 && errno != EINTR) return std::nullopt;
        // Rounded up: a wait cut to whole milliseconds must not end before its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return std::nullopt;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            ::usleep(2000);
        }
    }
}

}  // namespace

Command::Command(std::filesystem::path tool, std::vector<std::string> arguments,
                 std::chrono::milliseconds timeout, std::string input)
    : tool_(std::move(tool)),
      arguments_(std::move(arguments)),
      timeout_(std::max(timeout, {})),
      input_(std::move(input)) {}

std::optional<CommandResult> Command::run() const {
    Pipe out, err, in;
    if (tool_.empty() || input_.size() > maxInputBytes || !out.open(true) || !err.open(true))
        return std::nullopt;
    // The tool's end of its input blocks as a normal standard input does.
    if (!input_.empty() && !in.open()) return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input_.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The helper ignores SIGPIPE and may block signals on its threads; the tool starts with the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::string path = tool_.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments_) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) return std::nullopt;

    out.write.reset();
    err.write.reset();
    if (!input_.empty()) {
        // Fits the pipe's buffer (maxInputBytes), so this never waits for the tool to read.
        in.read.reset();
        std::size_t written = 0;
        while (written < input_.size()) {
            const ssize_t n = ::write(in.write.get(), input_.data() + written, input_.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        in.write.reset();
    }
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    CommandResult result;
    const auto deadline = SteadyClock::now() + timeout_;
    bool outOpen = true, errOpen = true;
    std::optional<int> wstatus;
    while (!wstatus) {
        int wait = 0;
        if (::waitpid(pid, &wait, WNOHANG) == pid) {
            wstatus = wait;
            break;
        }
        // Rounded up, so the command is never cut short of its time-out.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) break;

        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        if (outOpen) fds[count++] = {out.read.get(), POLLIN, 0};
        if (errOpen) fds[count++] = {err.read.get(), POLLIN, 0};
        if (pidfd.get() >= 0) fds[count++] = {pidfd.get(), POLLIN, 0};
        // Without a pidfd (old kernels) the exit is noticed by polling in short steps.
        const int pollTimeout = pidfd.get() >= 0 ? static_cast<int>(left.count())
                                                 : static_cast<int>(std::min<long>(left.count(), 5));
        if (::poll(fds.data(), count, pollTimeout) < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (fds[i].fd == out.read.get()) outOpen = readAvailable(out.read.get(), result.standardOutput);
            if (fds[i].fd == err.read.get()) errOpen = readAvailable(err.read.get(), result.standardError);
        }
    }

    if (!wstatus) {
        result.timedOut = true;
        ::kill(pid, SIGTERM);
        wstatus = waitForExit(pid, pidfd.get(), killGracePeriod);
        if (!wstatus) {
            ::kill(pid, SIGKILL);
            int wait = 0;
            while (::waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
            }
            wstatus = wait;
        }
    }
    result.status = statusFromWait(*wstatus);

    // Collect what the process wrote before it ended. A child it left running in the background (a daemon
    // that forked) may keep the pipes open, so read only what is there now instead of waiting for EOF.
    if (outOpen) readAvailable(out.read.get(), result.standardOutput);
    if (errOpen) readAvailable(err.read.get(), result.standardError);
    result.standardOutput = textFromOutput(result.standardOutput);
    result.standardError = textFromOutput(result.standardError);
    return result;
}

std::string textFromOutput(const std::string& bytes) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80) {
            length = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;  // no UTF-16 surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        bool valid = length > 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            valid = p[i + k] >= lo && p[i + k] <= hi;
        }
        if (valid) {
            text.append(bytes, i, length);
            i += length;
        } else {
            text += replacement;
            ++i;
        }
    }
    return text;
}

}  // namespace hv::helper
