/*
 * Creates throwaway Linux network namespaces for tests by running the `ip` tool, and takes them
 * down again. The fixture records the names it made and the processes it started; its destructor
 * stops the processes first and then removes the namespaces, both newest first. Set-up steps go
 * through checked(), which turns a failed command into an exception, while removal ignores
 * failures and carries on. The process id inside a name lets a later test program tell a leftover
 * from a namespace still in use.
 */
#include "support/Netns.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace hv::test {

namespace {

constexpr const char* kPrefix = "hvt-";

std::string checked(const std::vector<std::string>& argv) {
    CommandResult result = runCommand(argv);
    if (!result.ok()) {
        std::string line;
        for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
        throw std::runtime_error(line + ": " + result.describe());
    }
    return result.out;
}

// If the command fails there is no output to parse, so nothing is killed.
void killProcessesIn(const std::string& ns) {
    std::istringstream pids(runCommand({"ip", "netns", "pids", ns}).out);
    for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
}

void removeNamespace(const std::string& ns) {
    // Deleting a named namespace only takes its name away; a process still inside would keep the
    // namespace itself alive, so the processes go first.
    killProcessesIn(ns);
    runCommand({"ip", "netns", "delete", ns});
    // The error_code overload does not throw on a missing folder, which matters because this also
    // runs from the fixture's destructor.
    std::error_code ec;
    std::filesystem::remove_all("/etc/netns/" + ns, ec);
}

// Namespaces whose test program died without cleaning up: "hvt-<pid>-..." with no such process.
void removeAbandonedNamespaces() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kPrefix, 0) != 0) continue;
        // atoi stops at the first non-digit: "hvt-4321-0-void" gives 4321. A name with no number
        // there gives 0 and is left alone.
        const pid_t owner = std::atoi(name.c_str() + std::strlen(kPrefix));
        // Signal 0 only tests for existence. ESRCH means the owner is gone; another error, such as
        // EPERM, means that it still exists.
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) removeNamespace(name);
    }
}

// Maps a label to at most 16 lower-case letters, digits and dashes, byte by byte: "Client_A"
// becomes "client-a".
std::string sanitized(const std::string& label) {
    std::string result;
    for (char c : label) {
        if (result.size() >= 16) break;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        result += plain ? c : '-';
    }
    return result;
}

std::atomic<int> nextNamespace{0};

}  // namespace

bool requireRoot() {
    // Probed once per program; later calls reuse the stored reason, so each calling test is
    // skipped with the same text.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (::geteuid() != 0) return "needs root to create network namespaces";
        if (!findTool("ip")) return "needs `ip` (iproute2) for network namespaces";
        const std::string probe = kPrefix + std::to_string(::getpid()) + "-probe";
        CommandResult added = runCommand({"ip", "netns", "add", probe});
        if (!added.ok()) return "`ip netns add` does not work here: " + added.err;
        runCommand({"ip", "netns", "delete", probe});
        return std::nullopt;
    }();
    if (!reason) return true;
    // GTEST_SKIP returns from the enclosing function without a value, which a bool function cannot
    // do, hence the void lambda.
    [&] { GTEST_SKIP() << *reason; }();
    return false;
}

bool netnsExists(const std::string& name) {
    return std::filesystem::exists("/run/netns/" + name);
}

NetnsFixture::NetnsFixture() {
    static std::once_flag once;
    std::call_once(once, removeAbandonedNamespaces);
}

NetnsFixture::~NetnsFixture() {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) (*it)->stop();
    processes_.clear();
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) removeNamespace(*it);
}

std::string NetnsFixture::addNamespace(const std::string& label) {
    const std::string name =
        kPrefix + std::to_string(::getpid()) + "-" + std::to_string(nextNamespace++) + "-" + sanitized(label);
    checked({"ip", "netns", "add", name});
    // Recorded before the next command can throw, so the destructor removes the namespace even
    // when bringing up `lo` fails.
    namespaces_.push_back(name);
    checked({"ip", "-n", name, "link", "set", "lo", "up"});
    return name;
}

std::string NetnsFixture::newIfname() {
    return "veth" + std::to_string(nextIf_++);
}

void NetnsFixture::addAddressAndUp(const LinkEnd& end, const std::string& ifname) {
    if (!end.address.empty()) checked({"ip", "-n", end.ns, "address", "add", end.address, "dev", ifname});
    checked({"ip", "-n", end.ns, "link", "set", ifname, "up"});
}

Veth NetnsFixture::link(const LinkEnd& a, const LinkEnd& b) {
    // Braced initialisers are evaluated left to right, so with two unnamed ends on a new fixture a
    // gets "veth0" and b "veth1".
    Veth veth{a.ifname.empty() ? newIfname() : a.ifname, b.ifname.empty() ? newIfname() : b.ifname};
    // Made inside the namespaces so that no name ever appears in the caller's own namespace.
    checked({"ip", "-n", a.ns, "link", "add", veth.a, "type", "veth", "peer", "name", veth.b, "netns", b.ns});
    addAddressAndUp(a, veth.a);
    addAddressAndUp(b, veth.b);
    return veth;
}

std::string NetnsFixture::linkToNothing(const LinkEnd& a) {
    // One silent namespace is made on first use and shared by later calls on this fixture.
    if (void_.empty()) void_ = addNamespace("void");
    return link(a, LinkEnd{void_, "", ""}).a;
}

void NetnsFixture::writeEtcFile(const std::string& ns, const std::string& name, const std::string& content) {
    const std::filesystem::path dir = "/etc/netns/" + ns;
    std::filesystem::create_directories(dir);
    std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) throw std::runtime_error("cannot write " + (dir / name).string());
}

CommandResult NetnsFixture::run(const std::string& ns, const std::vector<std::string>& argv,
                                const CommandOptions& options) {
    std::vector<std::string> full{"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return runCommand(full, options);
}

std::string NetnsFixture::check(const std::string& ns, const std::vector<std::string>& argv) {
    std::vector<std::string> full{"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return checked(full);
}

BackgroundProcess& NetnsFixture::spawn(const std::string& ns, const std::vector<std::string>& argv,
                                       SpawnOptions options) {
    // Replaces whatever namespace the caller had put in the options.
    options.netns = ns;
    // Held by pointer so that the returned reference stays valid when the vector grows.
    processes_.push_back(std::make_unique<BackgroundProcess>(argv, options));
    return *processes_.back();
}

}  // namespace hv::test
