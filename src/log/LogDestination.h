#pragma once

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "log/Log.h"

namespace hv::log {

// One destination of the log: records of its minimum level and above are copied into a queue on the
// caller's thread and written to `sink` on the destination's own delivery thread, so a log call never waits
// for a disk; the text of a deferred record is made there too. The delivery thread takes the queue in batches
// a few milliseconds apart, so a steady stream of log calls does not have to wake it one by one. When the
// queue is full (a stalled disk) the oldest queued line gives way to the new one.
class LogDestination final : public LogSink {
  public:
    static constexpr std::size_t kQueueSize = 8192;
    static constexpr std::chrono::milliseconds kGatherTime{10};

    LogDestination(spdlog::sink_ptr sink, LogLevel minimumLevel, std::size_t queueSize = kQueueSize);
    // Delivers what is still queued, then stops the delivery thread.
    ~LogDestination() override;
    LogDestination(const LogDestination&) = delete;
    LogDestination& operator=(const LogDestination&) = delete;

    void record(const LogRecord& record) override;
    LogLevel minimumLevel() const override { return minimumLevel_; }
    bool takesDeferred() const override { return true; }

    // Waits until every record queued before the call has been written, or the timeout. True when written.
    bool flush(std::chrono::milliseconds timeout);

    // Lines given up because the queue was full.
    std::size_t droppedCount() const;

  private:
    struct Queued {
        spdlog::details::log_msg_buffer message;
        std::shared_ptr<DeferredText> deferred;
    };
    void deliver();
    bool hurried() const;  // with mutex_ held

    const spdlog::sink_ptr sink_;
    const LogLevel minimumLevel_;
    const std::size_t capacity_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable flushed_;
    std::deque<Queued> queue_;
    std::size_t dropped_ = 0;
    bool idle_ = false;  // the delivery thread waits for a first record
    bool stopping_ = false;
    std::uint64_t flushesAsked_ = 0;
    std::uint64_t flushesDone_ = 0;

    std::thread worker_;
};

}  // namespace hv::log
