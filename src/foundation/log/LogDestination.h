#pragma once

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/details/mpmc_blocking_q.h>
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/log/Log.h"

namespace hv::log {

// One destination of the log: records of its minimum level and above are copied into a queue on the
// caller's thread and written to `sink` on the destination's own delivery thread, so a log call never waits
// for a disk. When the queue is full (a stalled disk) the oldest queued line gives way to the new one.
class LogDestination final : public LogSink {
  public:
    static constexpr std::size_t kQueueSize = 8192;

    LogDestination(spdlog::sink_ptr sink, LogLevel minimumLevel, std::size_t queueSize = kQueueSize);
    // Delivers what is still queued, then stops the delivery thread.
    ~LogDestination() override;
    LogDestination(const LogDestination&) = delete;
    LogDestination& operator=(const LogDestination&) = delete;

    void record(const LogRecord& record) override;

    // Waits until every record queued before the call has been written, or the timeout. True when written.
    bool flush(std::chrono::milliseconds timeout);

    // Lines given up because the queue was full.
    std::size_t droppedCount();

  private:
    struct Item {
        enum class Kind { record, flush, stop } kind = Kind::record;
        spdlog::details::log_msg_buffer message;
    };

    void deliver();

    spdlog::sink_ptr sink_;
    LogLevel minimumLevel_;
    spdlog::details::mpmc_blocking_queue<Item> queue_;

    std::mutex flushMutex_;
    std::condition_variable flushed_;
    std::uint64_t flushesIssued_ = 0;
    std::uint64_t flushesDone_ = 0;

    std::thread worker_;
};

}  // namespace hv::log
