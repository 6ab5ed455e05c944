/*
 * Connects the application to the privileged helper, checks its version, installs it and restarts
 * the application when it lacks the helper's group. HelperTool keeps one connection, current_,
 * behind mutex_ and opens a new one when the old has ended. HelperProxy wraps that connection or
 * the error text from opening it, so that a call made without a connection ends in the error
 * handler. The loss of a connection is reported on the queue. An installation runs the script on
 * installer_, returns to the queue, restarts the application if needed and otherwise calls the
 * completion.
 */
#include "connection/HelperTool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "ipc/KillSwitch.h"
#include "log/Log.h"
#include "log/LogScrubber.h"

extern char** environ;

namespace hv::connection {
namespace {

using log::LogLevel;

#define HELPER_LOG(level, text) HV_LOG(level, ::hv::obfuscateSensitiveData(text))

struct RunResult {
    int exitStatus = -1;  // 128 + signal when a signal ended it
    int spawnError = 0;   // the error number when the program could not be started
    std::string output;   // standard output and error together
};

// Runs argv without a shell and waits for it, collecting what it writes.
RunResult run(const std::vector<std::string>& argv) {
    RunResult result;
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the started program; the copies made
    // by dup2 below do not carry the flag, so its output still arrives.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.spawnError = errno;
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path. The parent's write end is
    // closed after this, or the read loop would not see the end of the output.
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        result.spawnError = spawned;
        return result;
    }
    char buffer[4096];
    // Reading goes on past the limit, since a full pipe would block the child and waitpid would
    // then wait for good. The size is tested before each append of up to 4096 bytes, so at most
    // 65535 + 4096 = 69631 bytes are kept.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (n > 0) {
            // The script says little; keep the first part of a flood.
            if (result.output.size() < 64 * 1024) result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that exits with 3 gives 3; one ended by signal 9 gives 128 + 9 = 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Accepts plain digits only: no sign, space or empty text. Nineteen digits give at most
// 9999999999999999999, which still fits 64 unsigned bits, so the sum cannot overflow.
std::optional<std::uint64_t> parseDecimal(const std::string& text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

// HelperProxy

HelperProxy::HelperProxy(std::variant<std::shared_ptr<ipc::HelperConnection>, std::string> connection,
                         ErrorHandler errorHandler)
    : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)) {}

// Null means connection_ holds the error text, which callers then read with std::get; a null
// shared_ptr stored here would make that throw.
std::shared_ptr<ipc::HelperConnection> HelperProxy::connection() const {
    const auto* live = std::get_if<std::shared_ptr<ipc::HelperConnection>>(&connection_);
    return live ? *live : nullptr;
}

void HelperProxy::fail(const std::string& error) const {
    if (errorHandler_) errorHandler_(error);
}

bool HelperProxy::sent(bool delivered) const {
    if (!delivered) fail("the connection to the helper is closed");
    return delivered;
}

void HelperProxy::getVersionWithCompletion(std::function<void(std::string version)> reply) {
    // The callback below holds what it needs itself, because the proxy may be gone before the
    // answer comes: proxyExecute keeps it only for the length of its call.
    const auto live = connection();
    if (!live) return fail(std::get<std::string>(connection_));
    // The connection answers exactly once: the version, or none when it ends first.
    live->getVersionWithCompletion(
        [reply = std::move(reply), errorHandler = errorHandler_](std::optional<std::string> version) {
            if (version) {
                reply(*version);
            } else if (errorHandler) {
                errorHandler("the connection to the helper ended before it answered");
            }
        });
}

void HelperProxy::startVpnWith(const std::string& settingsData) {
    const auto live = connection();
    if (!live) return fail(std::get<std::string>(connection_));
    sent(live->startVpnWith(settingsData));
}

void HelperProxy::stopVpn() {
    const auto live = connection();
    if (!live) return fail(std::get<std::string>(connection_));
    sent(live->stopVpn());
}

// When the helper cannot be reached or ends before answering, the error handler is called and
// reply is not.
void HelperProxy::setKillSwitch(bool active, const std::vector<std::string>& servers,
                                std::function<void(std::optional<std::string> error)> reply) {
    const auto live = connection();
    if (!live) return fail(std::get<std::string>(connection_));
    live->request(
        ipc::selector::setKillSwitch, {active, ipc::encodeKillSwitchServers(servers)},
        [reply = std::move(reply), errorHandler = errorHandler_](std::optional<ipc::Argument> answer) {
            if (!answer) {
                if (errorHandler) errorHandler("the connection to the helper ended before it answered");
                return;
            }
            // A text answer is the helper's error; an answer of another type counts as success.
            const auto* error = std::get_if<std::string>(&*answer);
            reply(error ? std::optional(*error) : std::nullopt);
        });
}

// HelperTool

HelperTool& HelperTool::shared() {
    static HelperTool* const instance = new HelperTool(Options{});
    return *instance;
}

HelperTool::HelperTool(Options options)
    : options_(std::move(options)), callback_(std::make_shared<HelperToolCallback>(options_.queue)) {}

HelperTool::~HelperTool() {
    std::lock_guard lock(mutex_);
    current_.reset();
}

MainQueue& HelperTool::queue() const {
    return options_.queue ? *options_.queue : MainQueue::shared();
}

// Returns the live connection or opens one, with the error text on failure. The lock is held
// throughout, so two callers cannot open two connections.
std::variant<std::shared_ptr<ipc::HelperConnection>, std::string> HelperTool::currentHelperConnection() {
    std::lock_guard lock(mutex_);
    if (current_ && current_->isValid()) return current_;
    if (current_) {
        // Ended (a helper that quit when idle, or was killed), and the main queue has not dropped it yet: the
        // call goes to the helper started next. The loss is still reported, once: the invalidation's own
        // report no longer finds this connection current.
        current_.reset();
        reportConnectionLost();
    }
    // The invalidation handler names the connection it belongs to: the reference is cleared only while it
    // still holds that connection.
    auto holder = std::make_shared<std::weak_ptr<ipc::HelperConnection>>();
    // Only posts, and takes the lock later on the queue: the connection may end while connect is
    // still running with the lock held.
    auto onInvalidated = [this, holder, weakAlive = std::weak_ptr<bool>(alive_), &queue = queue()] {
        queue.post([this, holder, weakAlive] {
            if (weakAlive.expired()) return;
            std::shared_ptr<ipc::HelperConnection> dropped;  // released outside the lock
            {
                std::lock_guard lock(mutex_);
                // A connection replaced or dropped on purpose is no longer current_, so its end is
                // not reported here.
                if (current_ && current_ == holder->lock()) dropped = std::exchange(current_, nullptr);
            }
            if (dropped && connectionLost_) connectionLost_();
        });
    };
    auto connected = ipc::HelperConnection::connect(options_.socketPath, callback_, onInvalidated,
                                                    {.requireRootPeer = options_.requireRootPeer});
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    current_ = std::move(std::get<std::unique_ptr<ipc::HelperConnection>>(connected));
    *holder = current_;
    return current_;
}

// The handler is read on the queue without the lock, so set it on that thread.
void HelperTool::setConnectionLostHandler(std::function<void()> handler) {
    connectionLost_ = std::move(handler);
}

// Posted because the caller holds mutex_; the handler then runs without it and may call back into
// the tool.
void HelperTool::reportConnectionLost() {
    queue().post([this, weakAlive = std::weak_ptr<bool>(alive_)] {
        if (!weakAlive.expired() && connectionLost_) connectionLost_();
    });
}

std::shared_ptr<vpncore::Ikev2RelayDaemon> HelperTool::ikev2Daemon() {
    std::lock_guard lock(mutex_);
    if (!ikev2Daemon_) {
        ikev2Daemon_ =
            std::make_shared<vpncore::Ikev2RelayDaemon>([this] { return currentHelperConnection(); });
        callback_->setIkev2Handler([weak = std::weak_ptr<vpncore::Ikev2RelayDaemon>(ikev2Daemon_)](
                                       const std::string& name, bool up) {
            if (const auto daemon = weak.lock()) daemon->tunnelDidChange(name, up);
        });
    }
    return ikev2Daemon_;
}

std::shared_ptr<HelperProxy> HelperTool::proxy() {
    HV_LOG_VERBOSE("HelperTool: proxy()");
    return std::make_shared<HelperProxy>(currentHelperConnection(), [](const std::string& error) {
        HELPER_LOG(LogLevel::error, "HelperTool: connection failed " + error);
    });
}

// The block can run twice: first with the proxy, then with null when a call on it fails, possibly
// after this method has returned. It must treat null as the failure and start nothing with it.
void HelperTool::proxyExecute(const std::function<void(HelperProxy*)>& executeBlock) {
    HV_LOG_VERBOSE("HelperTool: proxyExecute(executeBlock:)");
    HelperProxy proxy(currentHelperConnection(), [executeBlock](const std::string& error) {
        HELPER_LOG(LogLevel::error, "HelperTool: connection failed " + error);
        executeBlock(nullptr);
    });
    executeBlock(&proxy);
}

void HelperTool::status(std::function<void(bool)> completion) {
    HV_LOG_VERBOSE("HelperTool: status(_:)");
    const auto bundled = bundleVersion(bundledHelperPath());
    if (!bundled) {
        HV_LOG_DEBUG("HelperTool: proxy failed");
        completion(false);
        return;
    }
    proxyExecute([completion = std::move(completion), bundled = *bundled](HelperProxy* proxy) {
        if (!proxy) return completion(false);
        proxy->getVersionWithCompletion([completion, bundled](const std::string& version) {
            HELPER_LOG(LogLevel::verbose, "HelperTool: " + version + " ");
            // With 12 bundled, an answer of 12 or 13 gives true and 11 gives false; text that is
            // no number counts as 0.
            completion(parseDecimal(version).value_or(0) >= bundled);
        });
    });
}

std::optional<HelperTool::InstallationError> HelperTool::installationResult(int exitStatus,
                                                                            const std::string& output) {
    if (exitStatus == 0) return std::nullopt;
    // pkexec itself uses 126 and 127 when the user dismisses the prompt or is not authorized, so
    // neither is taken as the script's own failure. A status of 2 becomes installationFailed with
    // code 2 and the output.
    if (exitStatus == 126 || exitStatus == 127)
        return InstallationError{InstallationErrorKind::noAuthorization, 0, {}};
    return InstallationError{InstallationErrorKind::installationFailed, exitStatus, output};
}

void HelperTool::install(InstallCompletion completion) {
    std::shared_ptr<ipc::HelperConnection> dropped;
    {
        std::lock_guard lock(mutex_);
        // Taken out of current_ first, so that invalidate, called without the lock, causes no
        // report of a lost connection.
        dropped = std::exchange(current_, nullptr);
    }
    if (dropped) dropped->invalidate();
    dropped.reset();

    // The script takes no arguments: it turns on the helper the package installed, nothing the caller names.
    const std::vector<std::string> argv = {options_.pkexec.string(),
                                           (options_.bundleDirectory / "install-helper.sh").string()};
    // The task works on copies and this queue, and on no member of the tool, since the tool may be
    // destroyed while the prompt is open. The queue must outlive the task.
    auto& target = queue();
    // Off the caller's thread: the authorization prompt may wait for the user as long as they like.
    installer_.async([argv, &target, weakAlive = std::weak_ptr<bool>(alive_),
                      completion = std::move(completion), relaunch = options_.groupRelaunch] {
        const auto ran = run(argv);
        std::optional<InstallationError> result;
        if (ran.spawnError != 0) {
            result = InstallationError{InstallationErrorKind::installationFailed, ran.spawnError,
                                       "cannot run " + argv[0] + ": " + std::strerror(ran.spawnError)};
        } else {
            result = installationResult(ran.exitStatus, ran.output);
        }
        if (result && result->kind == InstallationErrorKind::installationFailed) {
            HELPER_LOG(LogLevel::error, "HelperTool: installation failed (" + std::to_string(result->code) +
                                            "): " + result->description);
        }
        target.post([weakAlive, result, completion, relaunch] {
            // The completion is skipped when the tool is gone. After a successful restart it is
            // not reached either, because exec replaces the process.
            if (weakAlive.expired()) return;
            // The user may have just joined the helper's group: restarting gives it to the application.
            if (!result) relaunchWithGroupIfNeeded(relaunch);
            if (completion) completion(result);
        });
    });
}

// True when the account database lists the user in the group but this process, started earlier,
// does not have it.
bool HelperTool::needsGroupRelaunch() {
    const uid_t uid = ::getuid();
    if (uid == 0) return false;
    const group* entry = ::getgrnam(clientGroup);
    if (!entry) return false;
    const gid_t gid = entry->gr_gid;
    const passwd* user = ::getpwuid(uid);
    if (!user) return false;
    bool listed = false;
    for (char** member = entry->gr_mem; member && *member && !listed; ++member) {
        listed = std::strcmp(*member, user->pw_name) == 0;
    }
    // Membership through the primary group is not normally listed in gr_mem, so it is checked by
    // id.
    listed = listed || user->pw_gid == gid;
    if (!listed || ::getgid() == gid) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(count, 0), gid) ==
           groups.begin() + std::max(count, 0);
}

// The marker is set in the new process's environment, where relaunchWithGroupIfNeeded finds it.
std::vector<std::string> HelperTool::groupRelaunchCommand(const std::vector<std::string>& argv) {
    // sg hands its command to a shell: every word goes in single quotes.
    std::string command = std::string(groupRelaunchMarker) + "=1 exec";
    for (const auto& word : argv) {
        command += " '";
        // A quote inside a word closes the quoting, adds an escaped quote and opens it again: it's
        // becomes 'it'\''s'.
        for (const char c : word) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    return {"/usr/bin/sg", clientGroup, "-c", command};
}

std::vector<std::string> HelperTool::ownCommandLine() {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A replaced executable reads "... (deleted)": there is nothing to restart then.
    if (ec || !std::filesystem::exists(executable, ec)) return {};
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    // The arguments are separated by zero bytes, so empty ones and ones with spaces survive.
    for (std::string word; std::getline(file, word, '\0');) argv.push_back(word);
    if (argv.empty()) return {};
    argv[0] = executable.string();
    return argv;
}

// Returns only on failure, with the reason; on success the new program runs in place of this one.
std::string HelperTool::execReplacingProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) return "nothing to run";
    struct stat info {};
    if (::stat(argv[0].c_str(), &info) != 0) return argv[0] + ": " + std::strerror(errno);
    // Mode 04755 owned by root passes; 04775 is refused, because 022 covers the write bits of
    // group and others.
    if (!S_ISREG(info.st_mode) || info.st_uid != 0 || !(info.st_mode & S_ISUID) || (info.st_mode & 022)) {
        return argv[0] + " is not a set-user-ID program of root's";
    }
    // sg asks for the group's password when its own view of the membership (the group shadow file, which the
    // application cannot read) differs; without a terminal that fails, after the application would be gone.
    if (argv.size() >= 2) {
        // Expects the layout of groupRelaunchCommand, with the group at index 1. run starts a
        // child, so this process is still there if the trial fails.
        const auto dryRun = run({argv[0], argv[1], "-c", "exit 0"});
        if (dryRun.spawnError != 0) return argv[0] + ": " + std::strerror(dryRun.spawnError);
        if (dryRun.exitStatus != 0) {
            return argv[0] + " does not give the group (" + std::to_string(dryRun.exitStatus) +
                   "): " + dryRun.output;
        }
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    return argv[0] + ": " + std::strerror(errno);
}

void HelperTool::relaunchWithGroupIfNeeded() {
    relaunchWithGroupIfNeeded(GroupRelaunch{});
}

void HelperTool::relaunchWithGroupIfNeeded(const GroupRelaunch& relaunch) {
    if (!(relaunch.needed ? relaunch.needed() : needsGroupRelaunch())) return;
    // The marker stops an endless chain of restarts when the group is still missing after one.
    if (const char* marker = std::getenv(groupRelaunchMarker); marker && *marker) {
        HV_LOG_ERROR(std::string("HelperTool: restarted, but still without the group ") + clientGroup);
        return;
    }
    const auto argv = ownCommandLine();
    if (argv.empty()) {
        HV_LOG_ERROR("HelperTool: cannot restart with the helper's group: the command line is unreadable");
        return;
    }
    HV_LOG_INFO(std::string("HelperTool: restarting with the group ") + clientGroup);
    const auto command = groupRelaunchCommand(argv);
    const auto failure = relaunch.exec ? relaunch.exec(command) : execReplacingProcess(command);
    HELPER_LOG(LogLevel::error, "HelperTool: cannot restart with the helper's group: " + failure);
}

const std::string& HelperTool::helperInstallationDescriptionText() {
    static const std::string text =
        "Halvane is using system services to make WireGuard® VPN connections. Please select \"Install "
        "Helper\" in the next step in order for Halvane to install the required Helper tool.\n\nIf you deny "
        "this step, we won't be able to setup Wireguard® connections for you.";
    return text;
}

}  // namespace hv::connection
