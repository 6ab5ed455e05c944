/*
 * Turns the output of `ip -4 route show default` into route records and puts a kept record back
 * with `ip route replace`. Text flows from the tool through line and word splitting into Candidate
 * records, which parseAll() filters and converts; parse() then picks the one with the lowest
 * metric. On the way back restoreArguments() checks the values it is about to pass and builds the
 * argument vector, and restore() runs the tool only when that vector is not empty. No state is
 * kept between calls, so a read always asks the tool afresh.
 */
#include "helper/DefaultRoute.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>

#include "helper/Command.h"

namespace hv::helper {
namespace {

std::string orNone(const std::optional<std::string>& value) {
    return value.value_or("none");
}

std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// Raw values of one default route, gathered before it is known whether it goes through a gateway.
// An unset value also tells readWords() that the key has not been seen yet.
struct Candidate {
    std::optional<std::string> via;
    std::optional<std::string> dev;
    std::optional<std::string> proto;
    std::optional<std::string> src;
    std::optional<std::uint32_t> metric;
};

// Takes "via <gw>", "dev <if>", "proto <p>", "src <a>" and "metric <n>" from the words of one line; earlier
// values are kept, so a multipath route uses its first next hop.
void readWords(const std::vector<std::string>& ws, Candidate& route) {
    // The bound is written as i + 1 < size so that ws[i + 1] exists: a key that is the last word
    // is ignored, and an empty list does not wrap around as size - 1 would.
    for (std::size_t i = 0; i + 1 < ws.size(); ++i) {
        auto take = [&](const char* key, std::optional<std::string>& into) {
            if (ws[i] == key && !into) into = ws[i + 1];
        };
        take("via", route.via);
        take("dev", route.dev);
        take("proto", route.proto);
        take("src", route.src);
        if (ws[i] == "metric" && !route.metric) {
            // std::stoull throws when the word does not start with a number or is too large for
            // its type. The metric then stays unset and the rest of the route is still used; a
            // value above 4294967295 is left out as well instead of being cut to 32 bits.
            try {
                const auto value = std::stoull(ws[i + 1]);
                if (value <= std::numeric_limits<std::uint32_t>::max())
                    route.metric = static_cast<std::uint32_t>(value);
            } catch (...) {
            }
        }
    }
}

// The limit of ten digits keeps the std::stoull call in isRouteProtocol() from throwing: the
// largest such value, 9999999999, fits in 64 bits.
bool isNumber(const std::string& text) {
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<DefaultRoute> DefaultRoute::readAll(const SystemTools& tools,
                                                const std::vector<std::string>& exceptInterfaces) {
    const auto result = Command(tools.ip, {"-4", "route", "show", "default"}).run();
    // A tool that cannot start, times out or exits with an error looks the same to the caller as a
    // machine without a default route.
    if (!result || !result->succeeded()) return {};
    return parseAll(result->standardOutput, exceptInterfaces);
}

std::optional<DefaultRoute> DefaultRoute::read(const SystemTools& tools,
                                               const std::vector<std::string>& exceptInterfaces) {
    const auto result = Command(tools.ip, {"-4", "route", "show", "default"}).run();
    if (!result || !result->succeeded()) return std::nullopt;
    return parse(result->standardOutput, exceptInterfaces);
}

std::vector<DefaultRoute> DefaultRoute::parseAll(const std::string& ipRouteOutput,
                                                 const std::vector<std::string>& exceptInterfaces) {
    std::vector<Candidate> candidates;
    std::istringstream lines(ipRouteOutput);
    for (std::string line; std::getline(lines, line);) {
        const auto ws = splitWords(line);
        if (ws.empty()) continue;
        if (ws.front() == "default") {
            candidates.emplace_back();
            readWords(ws, candidates.back());
        } else if (ws.front() == "nexthop" && !candidates.empty()) {
            readWords(ws, candidates.back());
        }
        // Other types ("unreachable default", "blackhole default") carry no next hop.
    }
    std::vector<DefaultRoute> routes;
    for (const auto& candidate : candidates) {
        if (!candidate.via && !candidate.dev) continue;
        // A route that names no device cannot be matched against the list, so it is kept.
        if (candidate.dev && std::find(exceptInterfaces.begin(), exceptInterfaces.end(), *candidate.dev) !=
                                 exceptInterfaces.end())
            continue;
        DefaultRoute route;
        if (candidate.via) {
            route.gateway = candidate.via;
            route.device = candidate.dev;
            route.protocol = candidate.proto;
            route.source = candidate.src;
            route.metric = candidate.metric;
        } else {
            route.interface = candidate.dev;
        }
        // Both fields take part in operator==, so a route built elsewhere equals one read here
        // only if it carries the same literal text.
        route.destination = "default";
        route.mask = "default";
        routes.push_back(std::move(route));
    }
    return routes;
}

std::optional<DefaultRoute> DefaultRoute::parse(const std::string& ipRouteOutput,
                                                const std::vector<std::string>& exceptInterfaces) {
    const auto routes = parseAll(ipRouteOutput, exceptInterfaces);
    // Points into `routes`, so the result is copied out before that vector goes. The strict
    // comparison lets the first listed route win a tie: metrics 600, 100, 100 select the second.
    const DefaultRoute* best = nullptr;
    for (const auto& route : routes) {
        if (!best || route.effectiveMetric() < best->effectiveMetric()) best = &route;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::vector<std::string> DefaultRoute::restoreArguments() const {
    // replace, not delete + add: a failed add must not leave the machine without a default route. A route
    // read with its device, protocol, source and metric comes back with exactly those, so it takes its own
    // place in the table again instead of a new one beside what a network manager keeps there.
    if (gateway) {
        // One bad value refuses the whole route instead of being left out, since a route without
        // its device or source would be a different one.
        if (!isIPv4Address(*gateway)) return {};
        if ((device && !isInterfaceName(*device)) || (protocol && !isRouteProtocol(*protocol)) ||
            (source && !isIPv4Address(*source))) {
            return {};
        }
        std::vector<std::string> arguments = {"-4", "route", "replace", "default", "via", *gateway};
        if (device) arguments.insert(arguments.end(), {"dev", *device});
        if (protocol) arguments.insert(arguments.end(), {"proto", *protocol});
        if (source) arguments.insert(arguments.end(), {"src", *source});
        if (metric) arguments.insert(arguments.end(), {"metric", std::to_string(*metric)});
        return arguments;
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

bool isRouteProtocol(const std::string& text) {
    // A short all-digit text is judged by its range alone: 186 passes, while 256 is refused here
    // and does not reach the name rule below, which would accept its digits.
    if (isNumber(text)) return std::stoull(text) <= 255;
    if (text.empty() || text.size() > 32 || text.front() == '-') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

bool isInterfaceName(const std::string& text) {
    // "." and ".." are refused because interface names also serve as directory names, as in
    // /sys/class/net.
    if (text.empty() || text.size() > 15 || text == "." || text == ".." || text.front() == '-') return false;
    // Read as unsigned so the comparisons go by byte value. Control characters, space, DEL and
    // bytes outside ASCII are all refused.
    for (const unsigned char c : text) {
        if (c <= ' ' || c == '/' || c == ':' || c >= 0x7F) return false;
    }
    return true;
}

}  // namespace hv::helper
