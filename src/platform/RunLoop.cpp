#include "platform/RunLoop.h"

#include <vector>

namespace hv {

RunLoop::RunLoop(const Clock& clock) : clock_(clock), owner_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() {
    retire();
}

// The wake-up is sent with the lock held: once the loop can see the task it may run it and be destroyed,
// and a notification sent after unlocking would then touch a destroyed condition variable.
void RunLoop::post(Task task) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
    wake_.notify_all();
}

void RunLoop::postAfter(Duration delay, Task task) {
    if (delay <= Duration::zero()) {
        post(std::move(task));
        return;
    }
    const MonoTime deadline = clock_.monotonicNow() + delay;
    std::lock_guard lock(mutex_);
    timers_.emplace(deadline, Delayed{nextSeq_++, std::move(task)});
    wake_.notify_all();
}

bool RunLoop::isCurrent() const {
    return owner_.load() == std::this_thread::get_id();
}

std::size_t RunLoop::runPending() {
    owner_.store(std::this_thread::get_id());
    std::vector<Task> batch;
    {
        std::lock_guard lock(mutex_);
        const MonoTime now = clock_.monotonicNow();
        // Due timers are ordered by deadline; the multimap keeps equal deadlines in insertion order.
        while (!timers_.empty() && timers_.begin()->first <= now) {
            batch.push_back(std::move(timers_.begin()->second.task));
            timers_.erase(timers_.begin());
        }
        while (!ready_.empty()) {
            batch.push_back(std::move(ready_.front()));
            ready_.pop_front();
        }
    }
    for (auto& task : batch) task();
    return batch.size();
}

std::optional<MonoTime> RunLoop::nextDeadline() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first;
}

std::size_t RunLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size() + timers_.size();
}

void RunLoop::waitForWork(std::optional<MonoTime> realDeadline) {
    std::unique_lock lock(mutex_);
    auto hasWork = [&] {
        if (stopRequested_ || !ready_.empty()) return true;
        return !timers_.empty() && timers_.begin()->first <= clock_.monotonicNow();
    };
    if (hasWork()) return;
    // Wake at the next timer or at the caller's deadline, whichever is first. Timer deadlines are on the
    // loop's clock; with a clock that does not move by itself this only waits for posted work.
    std::optional<MonoTime> until = realDeadline;
    if (!timers_.empty()) {
        const auto left = timers_.begin()->first - clock_.monotonicNow();
        const MonoTime timerAt = std::chrono::steady_clock::now() + left;
        if (!until || timerAt < *until) until = timerAt;
    }
    if (until) {
        wake_.wait_until(lock, *until, hasWork);
    } else {
        wake_.wait(lock, hasWork);
    }
}

void RunLoop::run() {
    owner_.store(std::this_thread::get_id());
    for (;;) {
        waitForWork(std::nullopt);
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
        }
        runPending();
    }
}

bool RunLoop::runUntil(const std::function<bool()>& done, Duration timeout) {
    owner_.store(std::this_thread::get_id());
    const MonoTime end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        waitForWork(std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                stopRequested_ = false;
                return done();
            }
        }
        runPending();
    }
    return true;
}

bool RunLoop::runFor(Duration slice) {
    owner_.store(std::this_thread::get_id());
    const MonoTime end = std::chrono::steady_clock::now() + slice;
    for (;;) {
        waitForWork(end);
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                stopRequested_ = false;
                return true;
            }
        }
        runPending();
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

void RunLoop::stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
}

}  // namespace hv
