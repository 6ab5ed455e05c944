#pragma once

#include <spdlog/sinks/sink.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/Log.h"

namespace hv::log {

// One destination of the log: records of its minimum level and above are copied into a queue on the
// caller's thread and written to `sink` on the destination's own delivery thread, so a log call never waits
// for a disk. The queue is two flat buffers, the records' fields and their texts, which the caller fills and
// the delivery thread takes whole and hands back empty: no allocation per record, and no record's memory
// passing from one thread's allocator to the other's. The first record into an empty queue sets a timer for
// the delivery thread, which sleeps on nothing else: it wakes once per batch, with whatever was logged over
// the next few milliseconds, and a quiet log never wakes it. When the queue is full (a stalled disk) the
// oldest queued line gives way to the new one.
class LogDestination final : public LogSink {
  public:
    static constexpr std::size_t kQueueSize = 8192;
    static constexpr std::chrono::milliseconds kGatherTime{10};
    // Buffers grown past this by a burst (or a stall) are let go once written rather than kept for good.
    static constexpr std::size_t kKeptBufferBytes = 1 << 20;

    LogDestination(spdlog::sink_ptr sink, LogLevel minimumLevel, std::size_t queueSize = kQueueSize);
    // Delivers what is still queued, then stops the delivery thread.
    ~LogDestination() override;
    LogDestination(const LogDestination&) = delete;
    LogDestination& operator=(const LogDestination&) = delete;

    void record(const LogRecord& record) override;
    LogLevel minimumLevel() const override { return minimumLevel_; }
    // The text of a deferred record is made at the call. Handing its source to the delivery thread instead (a
    // copy of a request, with its own allocations, kept until written) cost the caller more than making it.
    bool takesDeferred() const override { return false; }

    // Waits until every record queued before the call has been written, or the timeout. True when written.
    bool flush(std::chrono::milliseconds timeout);

    // Lines given up because the queue was full.
    std::size_t droppedCount() const;

  private:
    struct Queued {
        WallTime time;
        const char* function;  // literals: they outlive the process
        const char* file;
        int line;
        LogLevel level;
        std::uint64_t threadId;
        std::size_t textStart;  // in Batch::texts
        std::size_t textSize;
    };
    struct Batch {
        std::vector<Queued> records;
        std::string texts;
        std::size_t first = 0;  // records before it were given up
        std::size_t size() const { return records.size() - first; }
        bool empty() const { return size() == 0; }
        void clear() {
            records.clear();
            texts.clear();
            first = 0;
        }
    };
    void deliver();
    bool hurried() const;  // with mutex_ held
    // Sets the delivery thread's timer to go off after `delay` (at once for zero), replacing an earlier one.
    void wakeAfter(std::chrono::nanoseconds delay);
    void setTimer(std::int64_t ns);  // 0 disarms

    const spdlog::sink_ptr sink_;
    const LogLevel minimumLevel_;
    const std::size_t capacity_;

    mutable std::mutex mutex_;
    std::condition_variable flushed_;
    Batch queue_;
    std::size_t dropped_ = 0;
    bool stopping_ = false;
    std::uint64_t flushesAsked_ = 0;
    std::uint64_t flushesDone_ = 0;

    const int timer_;  // timerfd
    std::thread worker_;
};

}  // namespace hv::log
