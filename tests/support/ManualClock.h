#pragma once

#include <mutex>

#include "platform/Clock.h"

namespace hv::test {

// A clock that moves only when told. Wall and monotonic time advance together.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)))
        : wall_(start), mono_(MonoTime(std::chrono::hours(1))) {}

    WallTime now() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    MonoTime monotonicNow() const override {
        std::lock_guard lock(mutex_);
        return mono_;
    }
    void advance(Duration by) {
        std::lock_guard lock(mutex_);
        wall_ += std::chrono::duration_cast<WallTime::duration>(by);
        mono_ += by;
    }
    // Moves the calendar time only (a user changing the system clock).
    void setWall(WallTime time) {
        std::lock_guard lock(mutex_);
        wall_ = time;
    }

  private:
    mutable std::mutex mutex_;
    WallTime wall_;
    MonoTime mono_;
};

}  // namespace hv::test
