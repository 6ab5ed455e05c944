/*
 * Runs a child process with its standard streams on pipes, and checks whether a test's tools and
 * paths can be used. One poll loop feeds the input, collects both outputs and watches for the
 * exit, so a child that fills one pipe while another is being served does not block the two sides
 * against each other. After the loop the remaining output is drained and the child is reaped
 * before its status is decoded. The require functions mark the running test as skipped and return
 * false when a condition is not met.
 */
#include "support/RunCommand.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace hv::test {

namespace {

// Owns both ends of a pipe; -1 marks an end that is closed or was never opened, so closing twice
// does no harm. O_CLOEXEC keeps the ends out of programs started elsewhere in the process.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// Reads what is there now; returns false at end of file.
bool drainInto(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // On a non-blocking descriptor EAGAIN means empty for now, so the pipe stays open. End of
        // file and other errors give false, and the caller closes it.
        return n < 0 && errno == EAGAIN;
    }
}

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a process ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string CommandResult::describe() const {
    std::ostringstream text;
    if (timedOut) {
        text << "timed out";
    } else {
        text << "exit " << exitCode;
    }
    text << "; stdout: " << out << "; stderr: " << err;
    return text.str();
}

CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
    // A reader that went away must show up as a write error, not kill the test program.
    ::signal(SIGPIPE, SIG_IGN);

    CommandResult result;
    if (argv.empty()) {
        result.exitCode = 127;
        result.err = "empty command";
        return result;
    }
    Pipe in, out, err;
    if (in.read < 0 || out.read < 0 || err.read < 0) {
        result.exitCode = 127;
        result.err = std::string("pipe: ") + std::strerror(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 do not carry O_CLOEXEC, so the child keeps these three while the
    // original pipe ends close on exec.
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child the leader of a new group whose id is its pid, which lets the
    // timeout kill its descendants in that group too. An ignored signal stays ignored across exec,
    // so SIGPIPE is put back to its default for the child.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawnError = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop the child's ends: while it held a write end itself, the outputs would
    // never reach end of file.
    in.closeRead();
    out.closeWrite();
    err.closeWrite();
    if (spawnError != 0) {
        result.exitCode = 127;
        result.err = argv[0] + ": " + std::strerror(spawnError);
        return result;
    }

    // A pidfd becomes readable when the process ends, so the exit can be awaited in the same poll
    // as the pipes.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // drainInto() reads until EAGAIN and would hang on a blocking pipe.
    for (int fd : {in.write, out.read, err.read}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t written = 0;
    // With no input the child sees end of file at once instead of waiting on standard input.
    if (options.input.empty()) in.closeWrite();

    // Fixed once, so a child that keeps writing does not extend its time.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool exited = false;
    while (!exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        pollfd fds[4] = {
            {pidfd, POLLIN, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
        // A closed output is -1 here, which poll skips with revents 0. The wait is at most 1000 ms
        // even if 30000 are left; then the time left is worked out again.
        const int ready =
            ::poll(fds, in.write >= 0 ? 4 : 3, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents && out.read >= 0 && !drainInto(out.read, result.out)) out.closeRead();
        if (fds[2].revents && err.read >= 0 && !drainInto(err.read, result.err)) err.closeRead();
        if (in.write >= 0 && fds[3].revents) {
            const ssize_t n =
                ::write(in.write, options.input.data() + written, options.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // Closing the pipe tells the child that its input is complete. A child that stopped
            // reading gives EPIPE, which ends the feeding but not the run.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size())
                in.closeWrite();
        }
        exited = fds[0].revents != 0;
    }
    // Whatever the process wrote before it ended; a background child that keeps the pipes open is not waited
    // for.
    if (out.read >= 0) drainInto(out.read, result.out);
    if (err.read >= 0) drainInto(err.read, result.err);
    int status = 0;
    // Reaps the child, also after a timeout, so that no zombie is left; a wait interrupted by a
    // signal is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
    result.exitCode = result.timedOut ? -1 : decodeStatus(status);
    return result;
}

std::optional<std::string> findTool(const std::string& name) {
    // A name with a slash is taken as a path and is not searched for.
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return name;
        return std::nullopt;
    }
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Added last, so PATH entries win. Administration tools are found even when the user's PATH
    // leaves out the sbin folders.
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const auto candidate = std::filesystem::path(dir) / name;
        // Folders usually carry the execute bit too, so access() alone would accept one.
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

bool requireTool(const std::string& name) {
    if (findTool(name)) return true;
    [&] { GTEST_SKIP() << "needs the tool `" << name << "`, which is not installed"; }();
    return false;
}

bool requireReachableByOthers(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path file = fs::absolute(path).lexically_normal();
    // Walks from the containing folder up to the root: for /root/build/tool it looks at
    // /root/build, /root and /. On a folder the execute bit is the right to pass through, and one
    // closed folder is enough to block the path.
    for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
        std::error_code ec;
        const auto perms = fs::status(folder, ec).permissions();
        if (!ec && (perms & fs::perms::others_exec) == fs::perms::none) {
            [&] {
                GTEST_SKIP() << "runs " << file.string()
                             << " as another user, who cannot reach it: " << folder.string()
                             << " is closed to others (a clone in a folder of its own)";
            }();
            return false;
        }
        if (folder == folder.root_path()) return true;
    }
}

}  // namespace hv::test
