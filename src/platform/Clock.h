#pragma once

#include <chrono>

namespace hv {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

// Source of time for everything that schedules or stamps. Injected so tests can run on virtual time.
class Clock {
  public:
    virtual ~Clock() = default;
    // Calendar time (dates written to disk, log stamps, expiry checks).
    virtual WallTime now() const = 0;
    // Time for intervals and timers; never jumps backwards.
    virtual MonoTime monotonicNow() const = 0;

    static const Clock& system();
};

}  // namespace hv
