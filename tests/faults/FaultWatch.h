#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Netns.h"

namespace hv::faults {

using Clock = std::chrono::steady_clock;

// What a fault scenario watches: the packets the machine sends on its uplinks other than to the servers'
// tunnel ports (counted on the router's end of each uplink), whether an internet host answers the machine
// each second, and every state the user interface is told, all on one clock.
class FaultWatch {
  public:
    // `router`: the namespace holding the router's ends of the uplinks; `machine`: the machine's namespace.
    FaultWatch(hv::test::NetnsFixture& fixture, std::string router, std::string machine);
    ~FaultWatch();

    // Counts what the machine sends on the uplink whose router end is `device`, except UDP to `servers` on
    // `tunnelPorts` and the link's own neighbour discovery, router solicitation, multicast reports and DHCP.
    void countLeaksOn(const std::string& device, const std::vector<std::string>& servers,
                      const std::vector<std::string>& tunnelPorts);
    // Leaks are counted from here on.
    void startCounting();
    long leaks();
    // The IPv4 flows (source, destination, protocol) that leaked, as nftables lists them.
    std::string leakedFlows();

    // Pings `host` from the machine once a second on a thread of its own, until stopped.
    void startProbing(const std::string& host);
    void stopProbing();
    // Whether a probe sent at or after `since` got its answer.
    bool answeredSince(Clock::time_point since);

    // One state the user interface was told, now or at the time given.
    void stateShown(const std::string& state);
    void stateShown(const std::string& state, Clock::time_point at);
    std::string stateAt(Clock::time_point when);

    // The longest span during which the interface said "connected" while no probe got through.
    Clock::duration longestConnectedWithoutTraffic();
    // Second by second from `from`: what the interface showed and whether the probe of that second passed.
    std::string secondBySecond(Clock::time_point from, Clock::time_point to);
    // What the interface showed at each whole second from `from` to `to`, without probes.
    std::string statesEachSecond(Clock::time_point from, Clock::time_point to);
    // Every change of what the interface showed from `from`, with its time after `from`, such as
    // "1.13 s connecting; 1.48 s disconnected; " ("none" when it showed the same throughout).
    std::string changesSince(Clock::time_point from);
    // The first time at or after `from` the interface was told `state`.
    std::optional<Clock::time_point> firstShown(const std::string& state, Clock::time_point from);

  private:
    struct Probe {
        Clock::time_point at;
        bool answered;
    };
    struct State {
        Clock::time_point at;
        std::string state;
    };

    hv::test::NetnsFixture& fixture_;
    const std::string router_;
    const std::string machine_;
    std::vector<std::string> chains_;
    std::vector<std::string> devices_;
    long baseline_ = 0;
    std::mutex mutex_;
    std::vector<Probe> probes_;
    std::vector<State> states_;
    std::atomic<bool> probing_{false};
    std::thread prober_;
};

}  // namespace hv::faults
