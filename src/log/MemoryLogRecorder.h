#pragma once

#include <spdlog/details/log_msg.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "log/Log.h"
#include "log/RingBuffer.h"

namespace hv::log {

// The in-memory copy of the log: the most recent records, read as lines formatted like the log files. A
// record is stored on the logging thread (a copy of its text, no formatting) and formatted only when the log
// is read, which is rare (the support report), so the memory log needs no thread of its own. Readers run on
// any thread and see each line whole or not at all.
class MemoryLogRecorder final : public LogSink {
  public:
    static constexpr std::size_t kCapacity = 10000;

    explicit MemoryLogRecorder(LogLevel minimumLevel, std::size_t capacity = kCapacity);

    void record(const LogRecord& record) override;
    LogLevel minimumLevel() const override { return minimumLevel_; }
    // A deferred record's text is made by the first destination or reader that needs it, never here.
    bool takesDeferred() const override { return true; }

    std::string newestFirst() const;
    std::string oldestFirst() const;

  private:
    // What a line needs, with the text copied: a hundred bytes or so, and no allocation for a deferred
    // record or a short text.
    struct Stored {
        WallTime time;
        const char* function = nullptr;  // literals: they outlive the process
        const char* file = nullptr;
        int line = 0;
        LogLevel level = LogLevel::info;
        std::uint64_t threadId = 0;
        std::string message;
        std::shared_ptr<DeferredText> deferred;

        // As spdlog's message, whose text is the deferred one (made here on first use) or the copied one.
        spdlog::details::log_msg toSpdlog() const;
    };
    std::string formatted(bool newestFirst) const;

    const LogLevel minimumLevel_;
    mutable std::mutex mutex_;
    RingBuffer<Stored> records_;
};

}  // namespace hv::log
