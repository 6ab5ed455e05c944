/*
 * Creates, queries and ends user-space WireGuard devices, each a wireguard-go process reached
 * through a Unix socket. start() tries free utun names until the program reports success and
 * stores that name; get(), set() and isReachable() then use the socket belonging to it, and stop()
 * or the destructor deletes the socket and waits for the process. Requests pass through send() to
 * exchange(), which opens a fresh connection for each one. The parsing functions and describe()
 * work on reply text alone and touch no device. The stored interface name is the only member that
 * changes after construction.
 */
#include "helper/DeviceUAPI.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "helper/Command.h"
#include "helper/VPNObserver.h"
#include "platform/AtomicFile.h"

namespace hv::helper {

namespace {

enum class Level : int { verbose = 0, debug = 1, info = 2, error = 3 };

// A null helper is allowed and drops the line, which lets the static functions run without a
// logger.
void logTo(VPNObserver* helper, Level level, const std::string& line) {
    if (helper == nullptr) return;
    switch (level) {
        case Level::verbose:
            helper->logVerbose(line);
            break;
        case Level::debug:
            helper->logDebug(line);
            break;
        case Level::info:
            helper->logInfo(line);
            break;
        case Level::error:
            helper->logError(line);
            break;
    }
}

// Every newline character the UAPI reader splits at: LF, VT, FF, CR, NEL, LS and PS (the last three as
// UTF-8).
std::size_t newlineLengthAt(std::string_view text, std::size_t i) {
    // Read as unsigned because bytes from 0x80 up are negative where char is signed and would
    // never equal 0xC2 or 0xE2. The result is the length to skip, 0 for no newline; a multi-byte
    // sequence cut off at the end of the text counts as ordinary text.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto d = static_cast<unsigned char>(text[i + 2]);
        if (d == 0xA8 || d == 0xA9) return 3;
    }
    return 0;
}

bool ownedByRootAndLocked(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// stat follows the links under /proc/<pid>/ns, so for those the inode identifies the namespace
// itself: equal numbers mean that two processes share it.
std::optional<ino_t> inodeOf(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return std::nullopt;
    return st.st_ino;
}

// A pidfd of the wireguard-go that serves interface `name` in this thread's network namespace, or -1. Its
// command line is "<program> <name>" (the background copy keeps the arguments it was started with).
int wireguardGoServing(const std::string& name) {
    // thread-self and not self, because a thread can enter another network namespace while the
    // rest of its process stays where it was.
    const auto ownNamespace = inodeOf("/proc/thread-self/ns/net");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto pidText = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ended meanwhile reads as empty (its files fail with ESRCH) and is passed over.
        std::string cmdline;
        if (readFile(entry.path() / "cmdline", cmdline)) continue;
        std::vector<std::string> argv;
        // Arguments in cmdline are each ended by a NUL. "wireguard-go", NUL, "utun1", NUL gives
        // two entries: after the second, start equals the size and the loop ends without adding an
        // empty third.
        for (std::size_t start = 0; start < cmdline.size();) {
            const auto end = cmdline.find('\0', start);
            argv.push_back(cmdline.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // The whole name is compared, so a search for utun1 does not find the process of utun10.
        if (argv.size() != 2 || argv[1] != name) continue;
        if (std::filesystem::path(argv[0]).filename() != "wireguard-go") continue;
        // Another network namespace can have an interface of the same name, and its process must
        // not be mistaken for this one.
        if (inodeOf((entry.path() / "ns/net").c_str()) != ownNamespace) continue;
        const int pid = std::stoi(pidText);
        // The descriptor stays tied to this process even if its number is used again later, so
        // waiting on it cannot end up watching a stranger. The caller has to close it.
        return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }
    return -1;
}

}  // namespace

DeviceUAPI::DeviceUAPI(std::string basePath, std::string wireguardGoPath, std::string interfaceName,
                       VPNObserver* helper)
    : basePath_(std::move(basePath)),
      wireguardGoPath_(std::move(wireguardGoPath)),
      interfaceName_(std::move(interfaceName)),
      helper_(helper) {}

// stop() waits for the process, so destroying the object can block for about two seconds.
DeviceUAPI::~DeviceUAPI() {
    logTo(helper_, Level::verbose, "DeviceUAPI - deinit");
    stop();
}

std::string DeviceUAPI::locateWireguardGo(const std::string& path) {
    std::error_code ec;
    // Links are resolved first so that the checks look at the real file and the folders it lies
    // in. A path that does not exist fails here.
    const auto real = std::filesystem::canonical(path, ec);
    if (ec) return {};
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0 ||
        !ownedByRootAndLocked(st)) {
        return {};
    }
    // For /usr/bin/wireguard-go this checks /usr/bin, /usr and /. Folders matter as much as the
    // file, because write access to one allows its entries to be replaced. The root is its own
    // parent, so the loop needs the explicit break, placed after the root has been checked.
    for (auto dir = real.parent_path();; dir = dir.parent_path()) {
        if (::stat(dir.c_str(), &st) != 0 || !ownedByRootAndLocked(st)) return {};
        if (dir == dir.root_path()) break;
    }
    return path;
}

bool DeviceUAPI::start(const CreateHook& hook) {
    logTo(helper_, Level::verbose, "DeviceUAPI - start()");
    if (wireguardGoPath_.empty()) {
        logTo(helper_, Level::error, "WG DeviceUapi - WireguardGo path isEmpty!");
        return false;
    }
    return createDevice(hook);
}

bool DeviceUAPI::nameTaken(const std::string& name) const {
    // The index lookup sees interfaces of this network namespace only; the socket file covers the
    // others. A socket file left behind by a killed process also makes its name count as taken.
    if (::if_nametoindex(name.c_str()) != 0) return true;
    std::error_code ec;
    return std::filesystem::exists(socketPathFor(basePath_, name), ec);
}

bool DeviceUAPI::createDevice(const CreateHook& hook) {
    logTo(helper_, Level::verbose, "DeviceUAPI - createDevice()");
    int attempts = 0;
    // Names that are taken use up no attempt: with utun0 to utun2 taken and every try failing,
    // utun3 to utun10 are tried before the search gives up.
    for (int unit = 0; unit <= maxUnit && attempts < maxCreateAttempts; ++unit) {
        const std::string name = "utun" + std::to_string(unit);
        // Names in use here or by a device of another network namespace (the socket folder is shared) would
        // only fail after a process start; skipping them keeps the search cheap.
        if (nameTaken(name)) continue;
        ++attempts;
        // wireguard-go creates the interface and its socket, then goes to the background; the parent's exit
        // status says whether the name was free.
        if (hook) hook(name, true);
        // Command's default time-out applies to each name. A program that could not be started
        // gives no result and is handled like a refused name.
        const auto result = Command(wireguardGoPath_, {name}).run();
        if (result && result->succeeded()) {
            // From here on stop() and the destructor will end this device.
            interfaceName_ = name;
            return true;
        }
        if (result && result->timedOut) {
            // Killed at its time-out: its background copy may have made the device already and serve it.
            // Remove it now; one that is still there keeps its record, so a later start removes it.
            logTo(helper_, Level::error, "WG DeviceUapi - wireguard-go timed out creating " + name);
            remove(basePath_, name);
            // Continuing skips the call of the hook with false, which is what keeps the caller's
            // record of this name.
            if (nameTaken(name)) continue;
            // A background copy may be running before it has made its interface or socket, so
            // nameTaken() alone does not prove the name is free. The descriptor serves only as a
            // sign that the process lives and is closed at once.
            if (const int pidfd = wireguardGoServing(name); pidfd >= 0) {
                ::close(pidfd);
                continue;
            }
        }
        if (hook) hook(name, false);
    }
    logTo(helper_, Level::error, "WG DeviceUapi - Failed to create Device");
    return false;
}

void DeviceUAPI::stop() {
    logTo(helper_, Level::verbose, "DeviceUAPI - stop()");
    // With the name cleared below, a second call does nothing, so the destructor after an explicit
    // stop() is harmless. A name passed to the constructor counts too: such a device is ended even
    // though start() did not create it.
    if (interfaceName_.empty()) return;
    logTo(helper_, Level::verbose, "DeviceUAPI - " + interfaceName_);
    remove(basePath_, interfaceName_);
    interfaceName_.clear();
}

bool DeviceUAPI::remove(const std::string& basePath, const std::string& name,
                        std::chrono::milliseconds timeout) {
    // Looked up before the socket is deleted, because the deletion makes the process exit and it
    // might no longer be found afterwards.
    const int pidfd = wireguardGoServing(name);
    // Exactly this device's socket: a prefix match would also end utun10 when stopping utun1.
    std::error_code ec;
    // A file that is already missing gives false without an error, and the waiting below still
    // takes place.
    const bool removed = std::filesystem::remove(socketPathFor(basePath, name), ec);
    // wireguard-go notices the deletion and ends a moment later; until then its interface and its listening
    // port are taken, and a new device on either would fail.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A pidfd becomes readable when its process ends, so the poll wakes at that moment or at the
    // time-out.
    if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        ::poll(&ended, 1, static_cast<int>(timeout.count()));
        ::close(pidfd);
    }
    // Covers an interface that is still there after the process wait, or whose process was not
    // found. The deadline was set before the poll, so both waits share one time-out and do not add
    // up.
    while (::if_nametoindex(name.c_str()) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Speaks of the socket file only: it can be true although the process was still running when
    // the time-out passed.
    return removed;
}

bool DeviceUAPI::isReachable() const {
    if (interfaceName_.empty() || ::if_nametoindex(interfaceName_.c_str()) == 0) return false;
    // No helper is passed, so a refused connection, an expected answer here, is not logged as an
    // error.
    const int fd = openUnixSocket(socketPath(), nullptr);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string DeviceUAPI::get() {
    logTo(helper_, Level::verbose, "DeviceUAPI - get()");
    return send("get=1\n");
}

std::string DeviceUAPI::set(const std::string& message) {
    logTo(helper_, Level::verbose, "DeviceUAPI - set(message:)");
    // The message must end each of its lines with a newline, since exchange() adds only the one
    // that forms the empty line: "listen_port=51820\n" goes out as "set=1\nlisten_port=51820\n\n".
    return send("set=1\n" + message);
}

std::string DeviceUAPI::send(const std::string& message) {
    auto reply = exchange(socketPath(), message, helper_);
    if (!reply) {
        logTo(helper_, Level::error, "WG DeviceUapi - Unable to connect to " + interfaceName_);
        return {};
    }
    return *reply;
}

std::optional<std::string> DeviceUAPI::exchange(const std::string& socketPath, const std::string& message,
                                                VPNObserver* helper) {
    const int fd = openUnixSocket(socketPath, helper);
    if (fd < 0) return std::nullopt;
    // The request ends with an empty line, as the UAPI requires.
    const std::string request = message + "\n";
    std::size_t written = 0;
    while (written < request.size()) {
        // MSG_NOSIGNAL turns a connection closed by the device into an error return; otherwise
        // SIGPIPE could end the whole helper. A partial send continues from `written`.
        const ssize_t n = ::send(fd, request.data() + written, request.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            logTo(helper, Level::error,
                  "WG DeviceUapi - Sending message failed with code: " + std::to_string(n));
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The reply ends with its first empty line; the device sends nothing more until the next request.
    std::string reply;
    char buffer[1024];
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the device closed the connection; a negative value includes the receive
        // time-out. Either way the text gathered so far is returned, so only a reply ending in an
        // empty line is known to be complete.
        if (n <= 0) break;
        // Starts one byte before the new data because the two newlines may arrive in separate
        // reads: after "errno=0\n" a lone "\n" is matched from index 7.
        const std::size_t searchFrom = reply.empty() ? 0 : reply.size() - 1;
        reply.append(buffer, static_cast<std::size_t>(n));
        const auto end = reply.find("\n\n", searchFrom);
        if (end != std::string::npos) {
            reply.resize(end + 2);
            break;
        }
    }
    ::close(fd);
    return reply;
}

std::map<std::string, std::string> DeviceUAPI::parseUAPIResponse(std::string_view reply) {
    // A repeated key keeps its last value, so a reply with several peers does not come through
    // whole; describe() reads such replies line by line instead.
    std::map<std::string, std::string> pairs;
    auto addLine = [&pairs](std::string_view line) {
        std::string pieces[3];
        int count = 0;
        std::size_t start = 0;
        // start may equal the line's size after a trailing '='. The piece is then empty and
        // ignored, so "endpoint=" has one piece and adds no pair.
        while (start <= line.size()) {
            const auto eq = line.find('=', start);
            const auto piece =
                line.substr(start, eq == std::string_view::npos ? std::string_view::npos : eq - start);
            if (!piece.empty()) {
                if (count == 2) return;  // three or more pieces: not a pair
                pieces[count++] = std::string(piece);
            }
            if (eq == std::string_view::npos) break;
            start = eq + 1;
        }
        if (count == 2) pairs[pieces[0]] = pieces[1];
    };
    std::size_t lineStart = 0;
    // The step is inside the loop since a newline is one to three bytes long. CR LF yields an
    // empty line between the two, which adds nothing.
    for (std::size_t i = 0; i < reply.size();) {
        if (const auto len = newlineLengthAt(reply, i)) {
            addLine(reply.substr(lineStart, i - lineStart));
            i += len;
            lineStart = i;
        } else {
            ++i;
        }
    }
    // Takes a last line that has no newline; after a closing newline the rest is empty and is
    // ignored.
    addLine(reply.substr(lineStart));
    return pairs;
}

std::string DeviceUAPI::describe(const std::string& interfaceName, std::string_view reply, std::time_t now) {
    struct Peer {
        std::string endpoint, handshake, received, sent, keepalive;
        std::vector<std::string> allowed;
    };
    std::string port, mark;
    std::vector<Peer> peers;
    // A value goes into the text only when it is what the field holds: digits, an address, a port.
    const auto plain = [](std::string_view value) {
        // A key of 64 hex digits would pass this test. Keys stay out because no branch below
        // copies their fields, so a new branch must not name one. An endpoint with a zone such as
        // %eth0 fails on its letters and is left out.
        return !value.empty() && value.size() <= 64 &&
               value.find_first_not_of("0123456789abcdefABCDEF.:/[]%") == std::string_view::npos;
    };
    std::size_t start = 0;
    while (start < reply.size()) {
        auto end = reply.find('\n', start);
        if (end == std::string_view::npos) end = reply.size();
        const auto line = reply.substr(start, end - start);
        start = end + 1;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = line.substr(0, eq);
        const auto value = line.substr(eq + 1);
        // Every peer's section begins with its public key, which is not copied.
        if (key == "public_key") {
            peers.emplace_back();
            continue;
        }
        if (!plain(value)) continue;
        const std::string text(value);
        // Lines before the first public_key describe the device itself, later ones the most recent
        // peer.
        if (peers.empty()) {
            if (key == "listen_port") port = text;
            if (key == "fwmark" && text != "0") mark = text;
            continue;
        }
        Peer& peer = peers.back();
        if (key == "endpoint") peer.endpoint = text;
        if (key == "allowed_ip") peer.allowed.push_back(text);
        // Zero stands for no handshake so far, and the line is then left out of the report.
        if (key == "last_handshake_time_sec" && text != "0") peer.handshake = text;
        if (key == "rx_bytes") peer.received = text;
        if (key == "tx_bytes") peer.sent = text;
        if (key == "persistent_keepalive_interval" && text != "0") peer.keepalive = text;
    }
    std::string out = "interface: " + interfaceName + "\n";
    if (!port.empty()) out += "  listening port: " + port + "\n";
    if (!mark.empty()) out += "  fwmark: " + mark + "\n";
    for (const Peer& peer : peers) {
        out += "\npeer\n";
        if (!peer.endpoint.empty()) out += "  endpoint: " + peer.endpoint + "\n";
        std::string allowed;
        for (const auto& range : peer.allowed) allowed += (allowed.empty() ? "" : ", ") + range;
        out += "  allowed ips: " + (allowed.empty() ? std::string("(none)") : allowed) + "\n";
        if (!peer.handshake.empty()) {
            // With now at 1000, a handshake at 940 reads as 60 seconds ago. One at 1010, possible
            // when the clock was set back, is shown as 0 and not as a negative age.
            const long long at = std::strtoll(peer.handshake.c_str(), nullptr, 10);
            out +=
                "  latest handshake: " + std::to_string(std::max<long long>(0, now - at)) + " seconds ago\n";
        }
        if (!peer.received.empty() || !peer.sent.empty()) {
            out += "  transfer: " + (peer.received.empty() ? "0" : peer.received) + " B received, " +
                   (peer.sent.empty() ? "0" : peer.sent) + " B sent\n";
        }
        if (!peer.keepalive.empty()) out += "  persistent keepalive: every " + peer.keepalive + " seconds\n";
    }
    return out;
}

std::optional<std::int32_t> DeviceUAPI::parseErrno(std::string_view reply) {
    const auto pairs = parseUAPIResponse(reply);
    const auto it = pairs.find("errno");
    // No value is kept apart from 0, so a reply that is cut short is not taken for success.
    if (it == pairs.end()) return std::nullopt;
    const std::string& text = it->second;
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    // Checked by hand because std::strtoll stops at the first other character and would read
    // "12abc" as 12.
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') return std::nullopt;
    }
    // std::strtoll sets errno only on failure, so an old ERANGE would otherwise reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string DeviceUAPI::errnoFailureReason(std::int32_t number) {
    const char* text = nullptr;
    // Only negative numbers have a system text: -98 gives "errno: -98 Address already in use" on
    // Linux. INT32_MIN is left out because its negation does not fit an int.
    if (number < 0 && number != INT32_MIN) text = ::strerrordesc_np(-number);
    return "errno: " + std::to_string(number) + " " + (text != nullptr ? text : "Cant Parse Error");
}

int DeviceUAPI::openUnixSocket(const std::string& path, VPNObserver* helper,
                               std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, which leaves room for the closing NUL that the zeroed
    // address already holds.
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.data(), path.size());

    // Close-on-exec keeps the tools that the helper starts from inheriting the connection.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logTo(helper, Level::error, "Socket create error " + std::to_string(fd));
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        logTo(helper, Level::error, "Socket " + std::to_string(fd) + " connect error " + std::to_string(-1));
        ::close(fd);
        return -1;
    }
    // Splits the time-out into seconds and microseconds: 1500 ms becomes 1 and 500000. The limit
    // holds for each single send or receive on the socket, not for an exchange as a whole.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The caller owns the descriptor and has to close it.
    return fd;
}

}  // namespace hv::helper
