#include "helper/DefaultRoute.h"

#include <arpa/inet.h>

#include <cstdint>
#include <limits>
#include <sstream>

#include "helper/Command.h"

namespace hv::helper {
namespace {

std::string orNone(const std::optional<std::string>& value) {
    return value.value_or("none");
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

struct Candidate {
    std::optional<std::string> via;
    std::optional<std::string> dev;
    std::uint64_t metric = 0;
};

// Takes "via <gw>", "dev <if>" and "metric <n>" from the words of one line; earlier values are kept, so a
// multipath route uses its first next hop.
void readWords(const std::vector<std::string>& ws, Candidate& route) {
    for (std::size_t i = 0; i + 1 < ws.size(); ++i) {
        if (ws[i] == "via" && !route.via) {
            route.via = ws[i + 1];
        } else if (ws[i] == "dev" && !route.dev) {
            route.dev = ws[i + 1];
        } else if (ws[i] == "metric") {
            try {
                route.metric = std::stoull(ws[i + 1]);
            } catch (...) {
            }
        }
    }
}

}  // namespace

std::optional<DefaultRoute> DefaultRoute::read(const SystemTools& tools) {
    const auto result = Command(tools.ip, {"-4", "route", "show", "default"}).run();
    if (!result || !result->succeeded()) return std::nullopt;
    return parse(result->standardOutput);
}

std::optional<DefaultRoute> DefaultRoute::parse(const std::string& ipRouteOutput) {
    std::vector<Candidate> routes;
    std::istringstream lines(ipRouteOutput);
    for (std::string line; std::getline(lines, line);) {
        const auto ws = words(line);
        if (ws.empty()) continue;
        if (ws.front() == "default") {
            routes.emplace_back();
            readWords(ws, routes.back());
        } else if (ws.front() == "nexthop" && !routes.empty()) {
            readWords(ws, routes.back());
        }
        // Other types ("unreachable default", "blackhole default") carry no next hop.
    }
    const Candidate* best = nullptr;
    for (const auto& route : routes) {
        if (!route.via && !route.dev) continue;
        if (!best || route.metric < best->metric) best = &route;
    }
    if (!best) return std::nullopt;
    DefaultRoute route;
    if (best->via) {
        route.gateway = best->via;
    } else {
        route.interface = best->dev;
    }
    route.destination = "default";
    route.mask = "default";
    return route;
}

std::vector<std::string> DefaultRoute::restoreArguments() const {
    // replace, not delete + add: a failed add must not leave the machine without a default route. The
    // route goes in at metric 0, ahead of any default a DHCP client added with a higher metric.
    if (gateway) {
        if (!isIPv4Address(*gateway)) return {};
        return {"-4", "route", "replace", "default", "via", *gateway};
    }
    if (interface) {
        if (!isInterfaceName(*interface)) return {};
        return {"-4", "route", "replace", "default", "dev", *interface};
    }
    return {};
}

bool DefaultRoute::restore(const SystemTools& tools) const {
    auto arguments = restoreArguments();
    if (arguments.empty()) return false;
    const auto result = Command(tools.ip, std::move(arguments)).run();
    return result && result->succeeded();
}

std::string DefaultRoute::shortDescription() const {
    return "gw: " + orNone(gateway) + " if: " + orNone(interface);
}

std::string DefaultRoute::description() const {
    return shortDescription() + " rt: " + orNone(routeTo) + " dst: " + orNone(destination) +
           " msk: " + orNone(mask);
}

bool isInterfaceName(const std::string& text) {
    if (text.empty() || text.size() > 15 || text == "." || text == ".." || text.front() == '-') return false;
    for (const unsigned char c : text) {
        if (c <= ' ' || c == '/' || c == ':' || c >= 0x7F) return false;
    }
    return true;
}

}  // namespace hv::helper
