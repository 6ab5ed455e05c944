/*
 * Each query runs a fresh walk() over the system's address list, and the callers only collect or
 * match what it hands them. Under the physical naming, the routes in /proc and the device entries
 * in /sys decide whether an interface counts; under the literal naming its name alone does. The
 * naming mode is the only state kept between calls.
 */
#include "connection/unsecured/NetworkMonitor.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <system_error>

namespace hv::connection {

namespace {

// Atomic because queries on one thread may read it while another thread sets it.
std::atomic<NetworkMonitor::InterfaceNaming> naming{NetworkMonitor::InterfaceNaming::physical};

// IFF_LOOPBACK is in the mask but not in the expected value below, so one comparison demands up
// and running and also rejects the loopback.
constexpr unsigned wantedFlags = IFF_UP | IFF_RUNNING | IFF_LOOPBACK;
constexpr unsigned upAndRunning = IFF_UP | IFF_RUNNING;

// The interfaces of the default routes (IPv4 and IPv6) of this network namespace.
std::set<std::string> defaultRouteInterfaces() {
    std::set<std::string> out;
    std::ifstream v4("/proc/thread-self/net/route");
    std::string line;
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refcnt, use, metric, mask;
        fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask;
        if (destination == "00000000" && mask == "00000000") out.insert(name);
    }
    std::ifstream v6("/proc/thread-self/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refcnt, use, flags, name;
        fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refcnt >> use >>
            flags >> name;
        // This table has no header line and gives the prefix length in hex, so "00" is ::/0. The
        // kernel can list such a route on lo, which leads nowhere.
        if (prefix == "00" && destination == std::string(32, '0') && name != "lo") out.insert(name);
    }
    return out;
}

bool isPhysical(const std::string& name) {
    // With the error code, a failed lookup counts as not physical instead of throwing.
    std::error_code error;
    return std::filesystem::exists("/sys/class/net/" + name + "/device", error);
}

// Walks the system's list and calls `take(name, family, text)` for each kept entry.
template <typename Take>
void walk(bool ipv4Only, Take&& take) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0 || !list) return;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!entry->ifa_addr || (entry->ifa_flags & wantedFlags) != upAndRunning) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && (ipv4Only || family != AF_INET6)) continue;
        char host[NI_MAXHOST];
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // NI_NUMERICHOST keeps this to formatting, without a name lookup. A failure skips just
        // this entry.
        if (::getnameinfo(entry->ifa_addr, length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        // An interface with several addresses is handed over once for each of them.
        take(std::string(entry->ifa_name), host);
    }
    ::freeifaddrs(list);
}

bool hasInterface(const std::function<bool(const std::string&)>& matches) {
    bool found = false;
    walk(false, [&](const std::string& name, const char*) { found = found || matches(name); });
    return found;
}

}  // namespace

void NetworkMonitor::setInterfaceNaming(InterfaceNaming value) {
    naming = value;
}

NetworkMonitor::InterfaceNaming NetworkMonitor::interfaceNaming() {
    return naming;
}

std::vector<NetworkMonitor::InterfaceAddress> NetworkMonitor::interfaceList() {
    std::vector<InterfaceAddress> out;
    walk(false, [&](const std::string& name, const char* host) { out.push_back({name, host}); });
    return out;
}

bool NetworkMonitor::isEn0Up() {
    if (naming == InterfaceNaming::literal)
        return hasInterface([](const std::string& n) { return n == "en0"; });
    const auto routes = defaultRouteInterfaces();
    // No default route means nothing can match, so the walk is spared.
    if (routes.empty()) return false;
    return hasInterface([&](const std::string& n) { return routes.count(n) > 0 && isPhysical(n); });
}

bool NetworkMonitor::isEn1Up() {
    if (naming == InterfaceNaming::literal)
        return hasInterface([](const std::string& n) { return n == "en1"; });
    return hasInterface(isPhysical);
}

std::vector<IPv4Address> NetworkMonitor::localIPv4Addresses() {
    // Read once, so that one walk cannot mix the two namings.
    const bool literal = naming == InterfaceNaming::literal;
    std::vector<IPv4Address> out;
    walk(true, [&](const std::string& name, const char* host) {
        const auto address = IPv4Address::parse(host);
        if (!address || address->isLinkLocal()) return;
        // The literal test is a prefix test: "en0" and "enp3s0" pass, "wlan0" does not.
        const bool local = literal ? name.rfind("en", 0) == 0 : isPhysical(name);
        if (local) out.push_back(*address);
    });
    return out;
}

bool NetworkMonitor::isOnNonRFC1918Network() {
    for (const auto& address : localIPv4Addresses()) {
        if (!address.isRFC1918()) return true;
    }
    return false;
}

}  // namespace hv::connection
