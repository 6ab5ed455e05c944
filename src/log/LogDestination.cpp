#include "log/LogDestination.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "log/LogLineFormatter.h"

namespace hv::log {

LogDestination::LogDestination(spdlog::sink_ptr sink, LogLevel minimumLevel, std::size_t queueSize)
    : sink_(std::move(sink)),
      minimumLevel_(minimumLevel),
      capacity_(queueSize > 0 ? queueSize : 1),
      timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {
    if (timer_ < 0)
        throw std::runtime_error(std::string("log destination: no timer: ") + std::strerror(errno));
    sink_->set_level(spdlog::level::trace);
    worker_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "log-delivery");
        deliver();
    });
}

LogDestination::~LogDestination() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wakeAfter({});
    }
    worker_.join();
    ::close(timer_);
}

void LogDestination::wakeAfter(std::chrono::nanoseconds delay) {
    // A zero value would disarm the timer: at once is a nanosecond.
    setTimer(std::max<std::int64_t>(delay.count(), 1));
}

void LogDestination::setTimer(std::int64_t ns) {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    ::timerfd_settime(timer_, 0, &when, nullptr);
}

void LogDestination::record(const LogRecord& record) {
    if (record.level < minimumLevel_) return;
    std::lock_guard lock(mutex_);
    const bool firstOfBatch = queue_.empty();
    if (queue_.size() >= capacity_) {
        ++queue_.first;
        ++dropped_;
        // Given-up records are removed once as many as the queue holds have piled up in front of it.
        if (queue_.first >= capacity_) {
            const std::size_t bytes = queue_.first < queue_.records.size()
                                          ? queue_.records[queue_.first].textStart
                                          : queue_.texts.size();
            queue_.records.erase(queue_.records.begin(),
                                 queue_.records.begin() + static_cast<std::ptrdiff_t>(queue_.first));
            queue_.texts.erase(0, bytes);
            for (auto& queued : queue_.records) queued.textStart -= bytes;
            queue_.first = 0;
        }
    }
    queue_.records.push_back(Queued{record.time, record.function.data(), record.file.data(), record.line,
                                    record.level, record.threadId, queue_.texts.size(),
                                    record.message.size()});
    queue_.texts.append(record.message);
    // The first record of a batch sets the delivery for a few milliseconds on; one that fills the queue half
    // way brings it forward. Under the lock, as the delivery thread disarms the timer when it takes the
    // queue: a set timer always has a record waiting for it, and never wakes the thread for nothing.
    if (queue_.size() == capacity_ / 2 + 1) {
        wakeAfter({});
    } else if (firstOfBatch) {
        wakeAfter(kGatherTime);
    }
}

bool LogDestination::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto ticket = ++flushesAsked_;
    wakeAfter({});
    return flushed_.wait_for(lock, timeout, [&] { return flushesDone_ >= ticket; });
}

std::size_t LogDestination::droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

bool LogDestination::hurried() const {
    return stopping_ || flushesAsked_ != flushesDone_ || queue_.size() > capacity_ / 2;
}

void LogDestination::deliver() {
    bool reportedFailure = false;
    auto guarded = [&](auto&& work) {
        try {
            work();
        } catch (const std::exception& error) {
            if (!reportedFailure) std::fprintf(stderr, "Log destination failed: %s\n", error.what());
            reportedFailure = true;
        }
    };
    Batch batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!hurried()) {
            lock.unlock();
            std::uint64_t expirations = 0;
            while (::read(timer_, &expirations, sizeof(expirations)) < 0 && errno == EINTR) {
            }
            lock.lock();
        }
        std::swap(batch, queue_);  // the caller goes on with the emptied buffers of the previous batch
        // Whatever the timer was set for is in this batch; the next record sets it again. Disarming also
        // forgets a time-out that went off while this thread was busy, which would wake it for nothing.
        setTimer(0);
        const auto flushTarget = flushesAsked_;
        const bool stopping = stopping_;
        lock.unlock();

        for (std::size_t i = batch.first; i < batch.records.size(); ++i) {
            const Queued& queued = batch.records[i];
            spdlog::details::log_msg message(
                queued.time, spdlog::source_loc{queued.file, queued.line, queued.function},
                spdlog::string_view_t(), LogLineFormatter::toSpdlog(queued.level),
                spdlog::string_view_t(batch.texts.data() + queued.textStart, queued.textSize));
            message.thread_id = static_cast<std::size_t>(queued.threadId);
            guarded([&] { sink_->log(message); });
        }
        if (batch.size() > 0 || flushTarget != flushesDone_) guarded([&] { sink_->flush(); });
        batch.clear();
        // Buffers grown by a burst (or a stall) are not kept.
        if (batch.texts.capacity() > kKeptBufferBytes) batch = Batch();

        lock.lock();
        if (flushTarget != flushesDone_) {
            flushesDone_ = flushTarget;
            flushed_.notify_all();
        }
        if (stopping && queue_.empty()) return;
    }
}

}  // namespace hv::log
