#include "helper/CharonLauncher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "platform/AtomicFile.h"

extern char** environ;

namespace hv::helper {
namespace {

using namespace std::chrono_literals;

// kernel-libipsec carries the tunnel in user space (no kernel IPsec needed); EAP-MSCHAPv2 is what the
// provider's servers ask for; resolve asks the server for name servers and lists them in the helper's file.
constexpr const char* kPlugins =
    "random nonce x509 revocation constraints pubkey pkcs1 pkcs8 pem openssl curve25519 kernel-libipsec "
    "kernel-netlink socket-default vici eap-mschapv2 eap-md5 eap-identity sha1 sha2 hmac kdf gcm aes updown "
    "attr resolve";

// Waits up to `limit` for the process to end; true when it has been reaped.
bool reaped(pid_t pid, Duration limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

CharonLauncher::CharonLauncher(Options options) : options_(std::move(options)) {}

CharonLauncher::~CharonLauncher() {
    std::lock_guard lock(mutex_);
    if (!childRunning()) return;
    // charon takes its tunnels, routes and tun device down on SIGTERM.
    ::kill(child_, SIGTERM);
    if (!reaped(child_, 5s)) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    HV_LOG_INFO("IPsec daemon: stopped the charon the helper had started");
}

std::string CharonLauncher::configuration() const {
    // The packets charon sends itself (key exchange, encapsulated ESP) carry the mark and skip the tunnel's
    // routing table, so the tunnel never carries its own packets.
    // Four sends over about 16 s before an exchange (the key exchange, a dead-peer check) is given up,
    // instead of six over nearly three minutes: a silent server fails the attempt or the tunnel in time for
    // the next server.
    return "charon {\n"
           "  retransmit_tries = 3\n"
           "  retransmit_timeout = 2.0\n"
           "  retransmit_base = 1.5\n"
           "  load_modular = no\n"
           "  load = " +
           std::string(kPlugins) +
           "\n"
           "  plugins {\n"
           "    vici { socket = unix://" +
           options_.socket.string() +
           " }\n"
           "    kernel-netlink { fwmark = !0x42 }\n"
           "    socket-default { fwmark = 0x42 }\n"
           "    kernel-libipsec { allow_peer_ts = yes }\n"
           "    resolve { file = " +
           options_.nameServerFile.string() +
           " }\n"
           "  }\n"
           "  filelog { helper { path = " +
           options_.logFile.string() +
           "\n"
           "                     default = 1\n"
           "                     append = no } }\n"
           "}\n";
}

bool CharonLauncher::childRunning() {
    if (child_ <= 0) return false;
    if (::waitpid(child_, nullptr, WNOHANG) == 0) return true;
    child_ = -1;
    return false;
}

std::optional<std::string> CharonLauncher::ensureRunning() {
    std::lock_guard lock(mutex_);
    const auto unreachable = options_.daemon->probe();
    if (!unreachable) return std::nullopt;
    if (childRunning()) return "the charon the helper started does not answer: " + *unreachable;
    if (::access(options_.charon.c_str(), X_OK) != 0) {
        return *unreachable + " (and strongSwan's charon, " + options_.charon.string() +
               ", is not installed)";
    }
    return start();
}

std::optional<std::string> CharonLauncher::start() {
    const auto& conf = options_.configurationFile;
    if (const auto ec = writeFileAtomically(conf, configuration(), 0600)) {
        return "cannot write " + conf.string() + ": " + ec.message();
    }
    // Nothing of an earlier charon's tunnels.
    if (const auto ec = writeFileAtomically(options_.nameServerFile, "", 0600)) {
        return "cannot write " + options_.nameServerFile.string() + ": " + ec.message();
    }
    // charon's own environment: its configuration and a plain PATH (its updown script runs tools).
    std::vector<std::string> environment = {"STRONGSWAN_CONF=" + conf.string(),
                                            "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = options_.charon.string();
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own, no blocked signals, and default handling of the signals the helper ignores or
    // catches (ignored ones would stay ignored across exec).
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &files, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (failed) return "cannot start " + program + ": " + std::strerror(failed);
    child_ = pid;
    HV_LOG_INFO("IPsec daemon: none answered; started " + program + " (log " + options_.logFile.string() +
                ")");

    const auto until = std::chrono::steady_clock::now() + options_.startTimeout;
    std::optional<std::string> unreachable;
    while (std::chrono::steady_clock::now() < until) {
        unreachable = options_.daemon->probe();
        if (!unreachable) return std::nullopt;
        if (!childRunning()) {
            return "charon ended at its start (see " + options_.logFile.string() + ")";
        }
        std::this_thread::sleep_for(100ms);
    }
    return "charon does not answer after its start: " + unreachable.value_or("");
}

std::optional<std::vector<std::string>> CharonLauncher::pushedNameServers() {
    {
        std::lock_guard lock(mutex_);
        if (!childRunning()) return std::nullopt;
    }
    std::string contents;
    if (readFile(options_.nameServerFile, contents)) return std::vector<std::string>{};
    // Lines of "nameserver ADDRESS   # by strongSwan"; only well-formed addresses pass on.
    std::vector<std::string> servers;
    std::istringstream in(contents);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string keyword, address;
        words >> keyword >> address;
        if (keyword != "nameserver") continue;
        unsigned char bytes[sizeof(in6_addr)];
        if (::inet_pton(AF_INET, address.c_str(), bytes) != 1 &&
            ::inet_pton(AF_INET6, address.c_str(), bytes) != 1)
            continue;
        if (std::find(servers.begin(), servers.end(), address) == servers.end()) servers.push_back(address);
    }
    return servers;
}

std::optional<std::string> CharonLauncher::probe() {
    return ensureRunning();
}

std::optional<std::string> CharonLauncher::load(const Ikev2Tunnel& tunnel) {
    if (auto failed = ensureRunning()) return failed;
    return options_.daemon->load(tunnel);
}

std::optional<std::string> CharonLauncher::initiate(const std::string& name, Duration timeout) {
    return options_.daemon->initiate(name, timeout);
}

std::optional<std::string> CharonLauncher::terminate(const std::string& name, Duration timeout) {
    return options_.daemon->terminate(name, timeout);
}

bool CharonLauncher::isEstablished(const std::string& name) {
    return options_.daemon->isEstablished(name);
}

std::optional<std::string> CharonLauncher::watch(EventHandler handler) {
    if (auto failed = ensureRunning()) return failed;
    return options_.daemon->watch(std::move(handler));
}

void CharonLauncher::stopWatching() {
    options_.daemon->stopWatching();
}

}  // namespace hv::helper
