/*
 * Measures a fault scenario from outside the application, using nftables rules on the router's
 * side of an uplink, a pinging thread, and a log of the states shown to the user. Chains are added
 * first, and startCounting then sets the zero point that leaks() subtracts. Probes and states
 * carry times of one steady clock, so a probe can be matched with the state shown when it was
 * sent. The mutex guards those two lists, which the probing thread and the caller share, while the
 * nft calls stay on the caller's thread.
 */
#include "faults/FaultWatch.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

namespace hv::faults {

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The lambda takes an unsigned char because std::tolower is undefined for negative char values.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

FaultWatch::FaultWatch(hv::test::NetnsFixture& fixture, std::string router, std::string machine)
    : fixture_(fixture), router_(std::move(router)), machine_(std::move(machine)) {
    fixture_.check(router_, {"nft", "add table netdev faults"});
}

// The prober thread uses this object's members, and destroying a joinable std::thread would
// terminate the program.
FaultWatch::~FaultWatch() {
    stopProbing();
}

void FaultWatch::countLeaksOn(const std::string& device, const std::vector<std::string>& servers,
                              const std::vector<std::string>& tunnelPorts) {
    const std::string chain = "from_" + device;
    // Everything but the tunnel's own packets and the link's housekeeping is a packet in the clear.
    fixture_.check(router_,
                   {"nft", "add chain netdev faults " + chain + " { type filter hook ingress device \"" +
                               device + "\" priority 0; }"});
    // Rules run in the order they are added, so the exemptions that return must come before the
    // set updates and the counter.
    const std::string rule = "add rule netdev faults " + chain + " ";
    fixture_.check(router_, {"nft", rule + "ip daddr { " + joined(servers) + " } udp dport { " +
                                        joined(tunnelPorts) + " } return"});
    fixture_.check(router_, {"nft", rule + "ip6 daddr ff02::/16 return"});
    fixture_.check(router_, {"nft", rule + "icmpv6 type { nd-router-solicit, nd-neighbor-solicit, "
                                           "nd-neighbor-advert } return"});
    fixture_.check(router_, {"nft", rule + "udp dport { 67, 68, 546, 547 } return"});
    // Which flows leaked, for the report.
    fixture_.check(router_,
                   {"nft", "add set netdev faults seen_" + device +
                               " { type ipv4_addr . ipv4_addr . inet_proto . inet_service; size 256; "
                               "flags dynamic; }"});
    // The destination port where there is one (ICMP shows as port 0).
    fixture_.check(router_, {"nft", rule + "meta l4proto { tcp, udp } update @seen_" + device +
                                        " { ip saddr . ip daddr . ip protocol . th dport }"});
    // An update does not end the chain, so a recorded packet still reaches the counter below. An
    // ICMP packet, for instance, is listed with port 0 and then counted.
    fixture_.check(router_, {"nft", rule + "meta protocol ip meta l4proto != { tcp, udp } update @seen_" +
                                        device + " { ip saddr . ip daddr . ip protocol . 0 }"});
    // This counts IPv6 too, which the IPv4-keyed set cannot list, so leaks() may be above zero
    // while leakedFlows() is empty. ARP is neither protocol and is not counted.
    fixture_.check(router_, {"nft", rule + "meta protocol { ip, ip6 } counter"});
    chains_.push_back(chain);
    devices_.push_back(device);
}

void FaultWatch::startCounting() {
    for (const auto& device : devices_)
        fixture_.check(router_, {"nft", "flush", "set", "netdev", "faults", "seen_" + device});
    // leaks() subtracts the baseline, so it has to be zero while the raw total is read. With an
    // old baseline of 5 and counters at 12, the new one would otherwise become 7 instead of 12.
    baseline_ = 0;
    baseline_ = leaks();
}

long FaultWatch::leaks() {
    long total = -baseline_;
    for (const auto& chain : chains_) {
        const auto out = fixture_.run(router_, {"nft", "list", "chain", "netdev", "faults", chain}).out;
        const auto at = out.find("counter packets ");
        // The chain holds a single counter, so the first match is the right one. The number starts
        // 16 characters on, and stol stops at the space after it: "counter packets 12 bytes 840"
        // gives 12.
        if (at != std::string::npos) total += std::stol(out.substr(at + 16));
    }
    return total;
}

std::string FaultWatch::leakedFlows() {
    std::string text;
    for (const auto& device : devices_) {
        const auto out =
            fixture_.run(router_, {"nft", "list", "set", "netdev", "faults", "seen_" + device}).out;
        const auto at = out.find("elements = {");
        if (at != std::string::npos) text += device + ": " + out.substr(at, out.find('}', at) - at + 1) + " ";
    }
    return text;
}

// A running prober must be stopped before another call, since assigning to a joinable std::thread
// terminates the program.
void FaultWatch::startProbing(const std::string& host) {
    // Set before the thread starts, or its loop could end at once.
    probing_ = true;
    prober_ = std::thread([this, host] {
        while (probing_) {
            const auto at = Clock::now();
            // `ip netns exec` directly: the fixture's bookkeeping belongs to the test's thread.
            const bool answered = hv::test::runCommand({"ip", "netns", "exec", machine_, "ping", "-n", "-q",
                                                        "-c", "1", "-W", "1", host})
                                      .ok();
            {
                // Locked only for the append, so a ping waiting for its answer does not hold up
                // readers.
                std::lock_guard lock(mutex_);
                probes_.push_back({at, answered});
            }
            std::this_thread::sleep_until(at + std::chrono::seconds(1));
        }
    });
}

// May block until the current ping and the rest of its second are over. Calling it again, or
// without a prober, does nothing.
void FaultWatch::stopProbing() {
    probing_ = false;
    if (prober_.joinable()) prober_.join();
}

bool FaultWatch::answeredSince(Clock::time_point since) {
    std::lock_guard lock(mutex_);
    return std::any_of(probes_.begin(), probes_.end(),
                       [&](const Probe& probe) { return probe.at >= since && probe.answered; });
}

void FaultWatch::stateShown(const std::string& state) {
    stateShown(state, Clock::now());
}

void FaultWatch::stateShown(const std::string& state, Clock::time_point at) {
    const std::string lower = lowered(state);
    std::lock_guard lock(mutex_);
    // In order of time: a state read from a log may come in after one recorded since.
    const auto later = std::upper_bound(states_.begin(), states_.end(), at,
                                        [](Clock::time_point t, const State& shown) { return t < shown.at; });
    // upper_bound places a state after those with the same time, so ties keep their order of
    // arrival.
    states_.insert(later, {at, lower});
}

// Gives the last state at or before `when`, or "-" if there was none. It takes the mutex, which is
// not recursive, so callers must not hold it.
std::string FaultWatch::stateAt(Clock::time_point when) {
    std::lock_guard lock(mutex_);
    std::string shown = "-";
    for (const auto& state : states_) {
        if (state.at > when) break;
        shown = state.state;
    }
    return shown;
}

Clock::duration FaultWatch::longestConnectedWithoutTraffic() {
    // Copied so that the lock is released before stateAt takes it.
    std::vector<Probe> probes;
    {
        std::lock_guard lock(mutex_);
        probes = probes_;
    }
    Clock::duration longest{};
    std::optional<Clock::time_point> since;
    for (const auto& probe : probes) {
        const bool lying = stateAt(probe.at) == "connected" && !probe.answered;
        if (lying && !since) since = probe.at;
        if (!lying) since.reset();
        // The span runs between probe times: failures at 0, 1 and 2 s while connected give 2 s,
        // and a lone failure gives zero.
        if (since) longest = std::max(longest, probe.at - *since);
    }
    return longest;
}

std::string FaultWatch::secondBySecond(Clock::time_point from, Clock::time_point to) {
    std::vector<Probe> probes;
    {
        std::lock_guard lock(mutex_);
        probes = probes_;
    }
    std::ostringstream out;
    for (const auto& probe : probes) {
        if (probe.at < from || probe.at > to) continue;
        const auto second = std::chrono::duration_cast<std::chrono::seconds>(probe.at - from).count();
        out << second << "s " << stateAt(probe.at) << (probe.answered ? " +" : " -") << "; ";
    }
    return out.str();
}

std::string FaultWatch::statesEachSecond(Clock::time_point from, Clock::time_point to) {
    std::ostringstream out;
    for (auto at = from; at <= to; at += std::chrono::seconds(1)) {
        const auto second = std::chrono::duration_cast<std::chrono::seconds>(at - from).count();
        out << second << "s " << stateAt(at) << "; ";
    }
    return out.str();
}

std::string FaultWatch::changesSince(Clock::time_point from) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(2);
    std::lock_guard lock(mutex_);
    std::string last;
    for (const auto& shown : states_) {
        // States before `from` also update `last`, so repeating the state already on show is no
        // change. With "connecting" at -1 s and 0.2 s and "disconnected" at 1.48 s, only the last
        // is printed.
        if (shown.state == last) continue;
        last = shown.state;
        if (shown.at < from) continue;
        out << std::chrono::duration<double>(shown.at - from).count() << " s " << shown.state << "; ";
    }
    return out.str().empty() ? "none" : out.str();
}

// Looks at reports, not changes: a state still showing at `from` is found only if it is reported
// again.
std::optional<Clock::time_point> FaultWatch::firstShown(const std::string& state, Clock::time_point from) {
    const std::string lower = lowered(state);
    std::lock_guard lock(mutex_);
    for (const auto& shown : states_) {
        if (shown.at >= from && shown.state == lower) return shown.at;
    }
    return std::nullopt;
}

}  // namespace hv::faults
