#include "platform/http/Reachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace hv {
namespace {

// Host part of "scheme://[user@]host[:port]/...", brackets of an IPv6 literal removed.
std::string hostOf(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        return std::string(
            rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

// Interfaces that are up and carry an IPv4 or IPv6 address.
std::set<std::string> interfacesWithAddress() {
    std::set<std::string> names;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return names;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP)) continue;
        const int family = it->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6) names.insert(it->ifa_name);
    }
    freeifaddrs(list);
    return names;
}

// Interfaces that a default route of the main table leaves through.
std::set<std::string> defaultRouteInterfaces() {
    std::set<std::string> names;
    std::ifstream v4("/proc/thread-self/net/route");
    std::string line;
    std::getline(v4, line);  // column titles
    while (std::getline(v4, line)) {
        std::istringstream in(line);
        std::string iface, destination, gateway, mask;
        unsigned flags = 0;
        int refs = 0, use = 0, metric = 0;
        in >> iface >> destination >> gateway >> std::hex >> flags >> std::dec >> refs >> use >> metric >>
            mask;
        if (destination == "00000000" && mask == "00000000" && (flags & RTF_UP)) names.insert(iface);
    }
    std::ifstream v6("/proc/thread-self/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream in(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flagsText, iface;
        in >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >> use >>
            flagsText >> iface;
        const unsigned long flags = std::strtoul(flagsText.c_str(), nullptr, 16);
        if (destination == std::string(32, '0') && prefix == "00" && (flags & RTF_UP) &&
            !(flags & RTF_REJECT) && iface != "lo") {
            names.insert(iface);
        }
    }
    return names;
}

class SystemReachability final : public Reachability {
  public:
    bool isReachable(std::string_view url) const override {
        if (hostOf(url).empty()) return false;
        const std::set<std::string> up = interfacesWithAddress();
        for (const std::string& iface : defaultRouteInterfaces()) {
            if (iface != "lo" && up.count(iface)) return true;
        }
        return false;
    }
};

}  // namespace

std::shared_ptr<const Reachability> Reachability::system() {
    static const auto instance = std::make_shared<SystemReachability>();
    return instance;
}

}  // namespace hv
