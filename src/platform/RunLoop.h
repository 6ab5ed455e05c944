#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <sys/epoll.h>

#include "platform/MainQueue.h"

namespace hv {

// A single-threaded task loop with timers on an injectable clock. Tasks posted from any thread run in FIFO
// order; delayed tasks run when the clock reaches their deadline, in deadline order, ties in posting order.
// Threads that may still post while the loop is destroyed post through handle(). Descriptors can be watched
// (epoll): their readiness is handled at the start of each pass, before the tasks.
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
    std::unique_ptr<Watch> watch(int fd, int events, Readiness ready) override;

    // Runs tasks on the calling thread until stop() is called.
    void run();
    // Runs until `done` returns true or `timeout` of real time has passed; returns the last value of `done`.
    // A `done` that is slow to check is checked less often (its checks take at most a fifth of the wait).
    bool runUntil(const std::function<bool()>& done, Duration timeout);
    // Runs for a slice of (real) time, then returns; true when stop() was called meanwhile.
    bool runFor(Duration slice);
    void stop();

    // Handles the readiness of watched descriptors, then runs the tasks that are ready and the timers due at
    // clock().monotonicNow(), as one pass: tasks posted during the pass wait for the next one. Returns how
    // many tasks ran.
    std::size_t runPending();
    // The earliest timer deadline, if any timer is scheduled.
    std::optional<MonoTime> nextDeadline() const;
    std::size_t pendingCount() const;

    struct Poller;

  private:
    struct Delayed {
        std::uint64_t seq;
        Task task;
    };
    void waitForWork(std::optional<MonoTime> realDeadline);
    void handleReadiness();
    void wakeIfSleeping();  // with `mutex_` held

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::deque<Task> ready_;
    std::multimap<MonoTime, Delayed> timers_;
    std::uint64_t nextSeq_ = 0;
    bool stopRequested_ = false;
    // True while the loop waits in epoll: only then does a post have to wake it.
    bool sleeping_ = false;
    std::atomic<std::thread::id> owner_;
    // Shared with the watches, which may outlive the loop.
    std::shared_ptr<Poller> poller_;
    // What the last wait returned, for the next pass (the loop's thread only).
    std::vector<epoll_event> woken_;
};

}  // namespace hv
