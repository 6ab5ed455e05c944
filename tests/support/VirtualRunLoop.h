#pragma once

#include <chrono>
#include <functional>

#include "platform/RunLoop.h"
#include "support/ManualClock.h"

namespace hv::test {

// A run loop on virtual time, installed as the main queue for its lifetime. advance(600s) fires every timer
// that falls due within those 600 s at once, in deadline order, with the clock set to each timer's deadline.
class VirtualRunLoop {
  public:
    VirtualRunLoop() : loop_(clock_) { MainQueue::install(&loop_); }
    ~VirtualRunLoop() { MainQueue::install(nullptr); }

    RunLoop& loop() { return loop_; }
    ManualClock& clock() { return clock_; }

    // Runs posted tasks (and what they post) until nothing is ready at the current time.
    void drain() {
        for (int i = 0; i < 100000 && loop_.runPending() > 0; ++i) {
        }
    }

    void advance(Duration by) {
        const MonoTime target = clock_.monotonicNow() + by;
        drain();
        while (auto next = loop_.nextDeadline()) {
            if (*next > target) break;
            const auto now = clock_.monotonicNow();
            if (*next > now) clock_.advance(*next - now);
            drain();
        }
        const auto now = clock_.monotonicNow();
        if (target > now) clock_.advance(target - now);
        drain();
    }

    // Waits in real time for work posted from other threads, running it, until `done` or the timeout.
    bool runUntil(const std::function<bool()>& done, Duration timeout = std::chrono::seconds(10)) {
        return loop_.runUntil(done, timeout);
    }

  private:
    ManualClock clock_;
    RunLoop loop_;
};

}  // namespace hv::test
