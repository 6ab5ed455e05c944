#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/MainQueue.h"

namespace hv {

// A single-threaded task loop with timers on an injectable clock. Tasks posted from any thread run in FIFO
// order; delayed tasks run when the clock reaches their deadline, in deadline order, ties in posting order.
// Threads that may still post while the loop is destroyed post through handle().
class RunLoop : public MainQueue {
  public:
    explicit RunLoop(const Clock& clock = Clock::system());
    ~RunLoop() override;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    void post(Task task) override;
    void postAfter(Duration delay, Task task) override;
    bool isCurrent() const override;
    const Clock& clock() const override { return clock_; }

    // Runs tasks on the calling thread until stop() is called.
    void run();
    // Runs until `done` returns true or `timeout` of real time has passed; returns the last value of `done`.
    bool runUntil(const std::function<bool()>& done, Duration timeout);
    // Runs for a slice of (real) time, then returns; true when stop() was called meanwhile.
    bool runFor(Duration slice);
    void stop();

    // Runs the tasks that are ready and the timers due at clock().monotonicNow(), as one pass: tasks posted
    // during the pass wait for the next one. Returns how many ran.
    std::size_t runPending();
    // The earliest timer deadline, if any timer is scheduled.
    std::optional<MonoTime> nextDeadline() const;
    std::size_t pendingCount() const;

  private:
    struct Delayed {
        std::uint64_t seq;
        Task task;
    };
    void waitForWork(std::optional<MonoTime> realDeadline);

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::multimap<MonoTime, Delayed> timers_;
    std::uint64_t nextSeq_ = 0;
    bool stopRequested_ = false;
    std::atomic<std::thread::id> owner_;
};

}  // namespace hv
