#include "platform/RunLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>

#include "platform/DescriptorEvents.h"
#include "platform/UniqueFd.h"

namespace hv {

// The loop's epoll set: its wake-up descriptor and the watched ones.
struct RunLoop::Poller {
    struct Entry {
        explicit Entry(Readiness r) : ready(std::move(r)) {}
        const Readiness ready;
        std::atomic<bool> ended{false};
    };

    Poller() : epoll(::epoll_create1(EPOLL_CLOEXEC)), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake.get();
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event);
    }

    void wakeUp() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof one);
    }

    const UniqueFd epoll;
    const UniqueFd wake;
    std::mutex mutex;
    std::map<int, std::shared_ptr<Entry>> entries;  // guarded by `mutex`
};

namespace {

class RunLoopWatch : public MainQueue::Watch {
  public:
    using Poller = RunLoop::Poller;
    RunLoopWatch(std::shared_ptr<Poller> poller, int fd, std::shared_ptr<Poller::Entry> entry)
        : poller_(std::move(poller)), fd_(fd), entry_(std::move(entry)) {}

    ~RunLoopWatch() override {
        entry_->ended = true;
        std::lock_guard lock(poller_->mutex);
        if (auto it = poller_->entries.find(fd_); it != poller_->entries.end() && it->second == entry_) {
            poller_->entries.erase(it);
            ::epoll_ctl(poller_->epoll.get(), EPOLL_CTL_DEL, fd_, nullptr);
        }
    }

    void setEvents(int events) override {
        epoll_event event{};
        event.events = epollEventsFor(events);
        event.data.fd = fd_;
        std::lock_guard lock(poller_->mutex);
        if (auto it = poller_->entries.find(fd_); it != poller_->entries.end() && it->second == entry_)
            ::epoll_ctl(poller_->epoll.get(), EPOLL_CTL_MOD, fd_, &event);
    }

  private:
    const std::shared_ptr<Poller> poller_;
    const int fd_;
    const std::shared_ptr<Poller::Entry> entry_;
};

// epoll_pwait2 waits to the nanosecond; a kernel (or an instrumenting tool) that lacks it gets epoll_wait,
// rounded up to whole milliseconds so that the wait is never cut short.
int waitForEvents(int epoll, std::array<epoll_event, 16>& buffer, const timespec* timeout) {
    static std::atomic<bool> hasPwait2{true};
    if (hasPwait2.load(std::memory_order_relaxed)) {
        const int count =
            ::epoll_pwait2(epoll, buffer.data(), static_cast<int>(buffer.size()), timeout, nullptr);
        if (count >= 0 || errno != ENOSYS) return count;
        hasPwait2.store(false, std::memory_order_relaxed);
    }
    int milliseconds = -1;
    if (timeout) {
        const long long ms = timeout->tv_sec * 1000LL + (timeout->tv_nsec + 999'999) / 1'000'000;
        milliseconds = static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
    }
    return ::epoll_wait(epoll, buffer.data(), static_cast<int>(buffer.size()), milliseconds);
}

}  // namespace

RunLoop::RunLoop(const Clock& clock)
    : clock_(clock), owner_(std::this_thread::get_id()), poller_(std::make_shared<Poller>()) {}

RunLoop::~RunLoop() {
    retire();
}

// The wake-up is sent with the lock held: once the loop can see the task it may run it and be destroyed,
// and a wake-up sent after unlocking would then write to a closed descriptor.
void RunLoop::post(Task task) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
    wakeIfSleeping();
}

void RunLoop::postAfter(Duration delay, Task task) {
    if (delay <= Duration::zero()) {
        post(std::move(task));
        return;
    }
    const MonoTime deadline = clock_.monotonicNow() + delay;
    std::lock_guard lock(mutex_);
    timers_.emplace(deadline, Delayed{nextSeq_++, std::move(task)});
    wakeIfSleeping();
}

bool RunLoop::isCurrent() const {
    return owner_.load() == std::this_thread::get_id();
}

void RunLoop::wakeIfSleeping() {
    if (!sleeping_) return;
    sleeping_ = false;
    poller_->wakeUp();
}

std::unique_ptr<MainQueue::Watch> RunLoop::watch(int fd, int events, Readiness ready) {
    auto entry = std::make_shared<Poller::Entry>(std::move(ready));
    epoll_event event{};
    event.events = epollEventsFor(events);
    event.data.fd = fd;
    {
        std::lock_guard lock(poller_->mutex);
        // A descriptor closed while watched leaves the epoll set by itself; its number may come again.
        if (::epoll_ctl(poller_->epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0 &&
            (errno != EEXIST || ::epoll_ctl(poller_->epoll.get(), EPOLL_CTL_MOD, fd, &event) != 0))
            return nullptr;
        poller_->entries[fd] = entry;
    }
    return std::make_unique<RunLoopWatch>(poller_, fd, std::move(entry));
}

// Readiness from the last wait, or else (the loop did not wait, or only for its wake-up) from a look that
// does not block.
void RunLoop::handleReadiness() {
    std::vector<epoll_event> events;
    events.swap(woken_);
    if (events.empty()) {
        {
            std::lock_guard lock(poller_->mutex);
            if (poller_->entries.empty()) return;
        }
        std::array<epoll_event, 16> buffer{};
        const int count =
            ::epoll_wait(poller_->epoll.get(), buffer.data(), static_cast<int>(buffer.size()), 0);
        if (count > 0) events.assign(buffer.begin(), buffer.begin() + count);
    }
    for (const epoll_event& event : events) {
        if (event.data.fd == poller_->wake.get()) {
            std::uint64_t ignored = 0;
            [[maybe_unused]] const auto read = ::read(poller_->wake.get(), &ignored, sizeof ignored);
            continue;
        }
        std::shared_ptr<Poller::Entry> entry;
        {
            std::lock_guard lock(poller_->mutex);
            if (auto it = poller_->entries.find(event.data.fd); it != poller_->entries.end())
                entry = it->second;
        }
        if (entry && !entry->ended) entry->ready(readinessOf(event.events));
    }
}

std::size_t RunLoop::runPending() {
    owner_.store(std::this_thread::get_id());
    handleReadiness();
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
    if (stopRequested_ || !ready_.empty()) return;
    if (!timers_.empty() && timers_.begin()->first <= clock_.monotonicNow()) return;
    // Wake at the next timer or at the caller's deadline, whichever is first. Timer deadlines are on the
    // loop's clock; with a clock that does not move by itself this only waits for posted work.
    std::optional<MonoTime> until = realDeadline;
    if (!timers_.empty()) {
        const auto left = timers_.begin()->first - clock_.monotonicNow();
        const MonoTime timerAt = std::chrono::steady_clock::now() + left;
        if (!until || timerAt < *until) until = timerAt;
    }
    timespec timeout{};
    if (until) {
        const auto left = std::max<Duration>(Duration::zero(), *until - std::chrono::steady_clock::now());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        timeout.tv_sec = static_cast<time_t>(seconds.count());
        timeout.tv_nsec = static_cast<long>(std::chrono::nanoseconds(left - seconds).count());
    }
    sleeping_ = true;
    lock.unlock();
    std::array<epoll_event, 16> buffer{};
    const int count = waitForEvents(poller_->epoll.get(), buffer, until ? &timeout : nullptr);
    lock.lock();
    sleeping_ = false;
    if (count > 0) woken_.assign(buffer.begin(), buffer.begin() + count);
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
    using std::chrono::steady_clock;
    owner_.store(std::this_thread::get_id());
    const MonoTime end = steady_clock::now() + timeout;
    // A condition that is slow to check (one that asks other processes) is checked again only after four
    // times as long as its last check took, a quarter of a second at most: checking it takes at most a fifth
    // of the wait, not all of it. A quick one is checked after every pass and at least every 10 ms.
    MonoTime nextCheck = steady_clock::now();
    for (;;) {
        if (steady_clock::now() >= nextCheck) {
            const MonoTime began = steady_clock::now();
            if (done()) return true;
            const MonoTime checked = steady_clock::now();
            if (checked >= end) return false;
            nextCheck = checked + std::min<Duration>((checked - began) * 4, std::chrono::milliseconds(250));
        } else if (steady_clock::now() >= end) {
            return done();
        }
        waitForWork(std::min(end, std::max(nextCheck, steady_clock::now() + std::chrono::milliseconds(10))));
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                stopRequested_ = false;
                return done();
            }
        }
        runPending();
    }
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
    wakeIfSleeping();
}

}  // namespace hv
