#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace hv::helper {

// Tells a tunnel that sends but hears nothing back. A WireGuard peer answers every data packet within about
// ten seconds (with its own data, or a keepalive when it has none) and every handshake at once; only a
// keepalive of ours goes unanswered. So bytes sent, other than a lone keepalive, with no byte received for
// `timeout` since, mean the path to the server is gone, long before the handshake grows old.
class StallWatch {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // The size a keepalive adds to the sent bytes: a transport header and the tag of an empty payload.
    static constexpr std::uint64_t keepaliveSize = 32;

    explicit StallWatch(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    // One look at the device's counters; true while the tunnel is stalled.
    bool pass(TimePoint now, std::uint64_t rxBytes, std::uint64_t txBytes);

    bool stalled() const { return stalled_; }

  private:
    const std::chrono::milliseconds timeout_;
    std::optional<std::uint64_t> rx_, tx_;
    // When the first unanswered send was seen; none while everything sent has been answered.
    std::optional<TimePoint> waitingSince_;
    bool stalled_ = false;
};

}  // namespace hv::helper
