#include "log/LogDestination.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "log/LogLineFormatter.h"

namespace hv::log {

LogDestination::LogDestination(spdlog::sink_ptr sink, LogLevel minimumLevel, std::size_t queueSize)
    : sink_(std::move(sink)), minimumLevel_(minimumLevel), capacity_(queueSize > 0 ? queueSize : 1) {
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
    }
    wake_.notify_all();
    worker_.join();
}

void LogDestination::record(const LogRecord& record) {
    if (record.level < minimumLevel_) return;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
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
        // Wake the delivery thread only when it sleeps without a deadline, or once as the queue fills up.
        if (idle_ || queue_.size() == capacity_ / 2 + 1) {
            wake = true;
            idle_ = false;
        }
    }
    if (wake) wake_.notify_one();
}

bool LogDestination::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto ticket = ++flushesAsked_;
    idle_ = false;
    wake_.notify_all();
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
        if (queue_.empty() && !hurried()) {
            idle_ = true;
            wake_.wait(lock, [&] { return !idle_ || hurried(); });
            idle_ = false;
        }
        // Let the records of the next few milliseconds join this batch.
        if (!hurried()) wake_.wait_for(lock, kGatherTime, [&] { return hurried(); });
        std::swap(batch, queue_);  // the caller goes on with the emptied buffers of the previous batch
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
