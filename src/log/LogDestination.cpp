#include "log/LogDestination.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "log/LogLineFormatter.h"

namespace hv::log {

LogDestination::LogDestination(spdlog::sink_ptr sink, LogLevel minimumLevel, std::size_t queueSize)
    : sink_(std::move(sink)), minimumLevel_(minimumLevel), capacity_(queueSize > 0 ? queueSize : 1) {
    sink_->set_level(spdlog::level::trace);
    worker_ = std::thread([this] { deliver(); });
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
    const spdlog::source_loc where{record.file.data(), record.line, record.function.data()};
    spdlog::details::log_msg msg(record.time, where, spdlog::string_view_t(),
                                 LogLineFormatter::toSpdlog(record.level),
                                 spdlog::string_view_t(record.message.data(), record.message.size()));
    msg.thread_id = static_cast<std::size_t>(record.threadId);
    Queued copy{spdlog::details::log_msg_buffer(msg), record.deferred};

    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= capacity_) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(std::move(copy));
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
    std::deque<Queued> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !hurried()) {
            idle_ = true;
            wake_.wait(lock, [&] { return !idle_ || hurried(); });
            idle_ = false;
        }
        // Let the records of the next few milliseconds join this batch.
        if (!hurried()) wake_.wait_for(lock, kGatherTime, [&] { return hurried(); });
        batch.swap(queue_);
        const auto flushTarget = flushesAsked_;
        const bool stopping = stopping_;
        lock.unlock();

        for (const auto& queued : batch) {
            guarded([&] {
                if (!queued.deferred) return sink_->log(queued.message);
                spdlog::details::log_msg message = queued.message;
                const std::string& text = queued.deferred->text();
                message.payload = spdlog::string_view_t(text.data(), text.size());
                sink_->log(message);
            });
        }
        if (!batch.empty() || flushTarget != flushesDone_) guarded([&] { sink_->flush(); });
        batch.clear();

        lock.lock();
        if (flushTarget != flushesDone_) {
            flushesDone_ = flushTarget;
            flushed_.notify_all();
        }
        if (stopping && queue_.empty()) return;
    }
}

}  // namespace hv::log
