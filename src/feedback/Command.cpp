/*
 * Runs an external program once, captures its standard output and error, and reports the exit
 * status with both texts. Command::run checks the path and calls spawnAndWait, which starts the
 * child in its own process group and polls its pipes and its exit until the deadline. The bytes
 * then pass through textFromBytes, which makes them valid UTF-8. The calling thread blocks
 * throughout, and the completion is called before run returns.
 */
#include "feedback/Command.h"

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
#include <chrono>
#include <filesystem>

extern char** environ;

namespace hv::feedback {
namespace {

using SteadyClock = std::chrono::steady_clock;

using Fd = hv::UniqueFd;
using hv::Pipe;

// Appends what is available on fd; false at end of file or on a read error.
bool drain(int fd, std::string& into) {
    std::array<char, 16384> buffer;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
        into.append(buffer.data(), static_cast<size_t>(n));
        return true;
    }
    // An interrupted read or an empty pipe is no end of file, so the pipe stays in the poll set.
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Relies on O_NONBLOCK: once the pipe is empty, read fails and the loop ends, even if another
// process still holds the write end.
void drainAvailable(int fd, std::string& into) {
    std::array<char, 16384> buffer;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        into.append(buffer.data(), static_cast<size_t>(n));
}

// Follows the shell convention for signals: a child ended by SIGKILL (9) gives 128 + 9 = 137.
int exitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// ended stays false when the pipes or the spawn fail and on a time-out; after a time-out, out and
// err still hold what was read so far.
struct RunResult {
    bool ended = false;
    int status = -1;
    std::string out, err;
};

RunResult spawnAndWait(const std::string& path, const std::vector<std::string>& arguments, int timeout) {
    RunResult result;
    Pipe out, err;
    if (!out.open() || !err.open()) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that reads its input sees end of file at once instead of waiting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so a time-out also ends what the tool started.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Without this flag the group set above is ignored. Group 0 means the child's own pid, which
    // the kill(-pid) below depends on.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    // The pointers borrow from path and arguments, which outlive the spawn call; the list must end
    // with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return result;
    // The parent's write ends must be closed, or the pipes would not reach end of file after the
    // child is gone.
    out.write.reset();
    err.write.reset();
    ::fcntl(out.read.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err.read.get(), F_SETFL, O_NONBLOCK);

    // Becomes readable when the child exits, which wakes poll at once; negative if the system
    // cannot provide it.
    Fd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = SteadyClock::now() + std::chrono::seconds(std::max(timeout, 0));
    bool outOpen = true, errOpen = true, exited = false;
    int waitStatus = 0;
    while (!exited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        // The cast truncates towards zero, so with a time-out of 0 the loop can still make a pass
        // with left = 0, polling without a wait.
        if (left < 0) break;
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        // A closed pipe is left out, because poll would report its hang-up again and again without
        // waiting.
        if (outOpen) fds[count++] = {out.read.get(), POLLIN, 0};
        if (errOpen) fds[count++] = {err.read.get(), POLLIN, 0};
        if (pidFd.get() >= 0) fds[count++] = {pidFd.get(), POLLIN, 0};
        // Without a pidfd the exit is noticed by polling waitpid.
        const int wait =
            pidFd.get() >= 0 ? static_cast<int>(left) : static_cast<int>(std::min<long>(left, 10));
        if (::poll(fds.data(), count, wait) < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < count; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == out.read.get()) outOpen = drain(out.read.get(), result.out);
            if (fds[i].fd == err.read.get()) errOpen = drain(err.read.get(), result.err);
        }
        if (::waitpid(pid, &waitStatus, WNOHANG) == pid) exited = true;
    }
    if (exited) {
        // What is still in the pipes belongs to the output; a background child that keeps them open is not
        // waited for.
        if (outOpen) drainAvailable(out.read.get(), result.out);
        if (errOpen) drainAvailable(err.read.get(), result.err);
        result.ended = true;
        result.status = exitStatus(waitStatus);
        return result;
    }
    ::kill(-pid, SIGKILL);
    // Collects the killed child so that no zombie remains, repeating the wait if a signal
    // interrupts it.
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    return result;
}

}  // namespace

Command::Command(int timeout, std::vector<std::string> arguments)
    : timeout_(timeout > 0 ? timeout : 0), arguments_(std::move(arguments)) {}

void Command::run(const Completion& completion) {
    std::error_code ec;
    // A Command works once: a second run, an empty path or a missing file reports -1 with empty
    // texts and starts nothing. The error_code form of exists keeps a failed lookup from throwing.
    if (used_ || launchPath_.empty() || !std::filesystem::exists(launchPath_, ec)) {
        used_ = true;
        completion(-1, {}, {});
        return;
    }
    used_ = true;
    const RunResult result = spawnAndWait(launchPath_, arguments_, timeout_);
    completion(result.ended ? result.status : -1, textFromBytes(result.out), textFromBytes(result.err));
}

std::optional<std::string> Command::run() {
    std::optional<std::string> output;
    // Capturing output by reference works because the completion runs before run returns. Empty
    // standard output gives none even with status 0; "ok" with no error text gives "ok" and a line
    // break.
    run([&](std::int32_t status, const std::string& out, const std::string& err) {
        if (status == 0 && !out.empty()) output = out + "\n" + err;
    });
    return output;
}

// Copies valid UTF-8 sequences and replaces other bytes one at a time. C3 A9 gives (3 << 6) | 0x29
// = 0xE9, at least 0x80, and is kept; E0 80 80 gives 0, below 0x800, and becomes three replacement
// characters.
std::string textFromBytes(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        size_t length = 0;
        unsigned min = 0;
        if (c < 0x80) {
            text += static_cast<char>(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, min = 0x10000;
        }
        // Length 0 marks a byte that cannot start a sequence; the second test keeps the loop below
        // from reading past the end.
        bool valid = length > 0 && i + length <= n;
        unsigned codePoint = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; valid && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            codePoint = (codePoint << 6) | (p[i + k] & 0x3F);
        }
        // Rejects overlong forms, values above the Unicode range and surrogates, such as ED A0 80,
        // which decodes to 0xD800.
        if (valid &&
            (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)))
            valid = false;
        if (valid) {
            text.append(bytes, i, length);
            i += length;
        } else {
            // U+FFFD in UTF-8. Moving on by a single byte keeps a valid character that follows a
            // broken start: C3 41 gives the replacement and then "A".
            text += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return text;
}

}  // namespace hv::feedback
