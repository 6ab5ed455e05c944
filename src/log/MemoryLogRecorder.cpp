/*
 * Keeps recent records in memory in unformatted form and turns them into text only when asked.
 * record() filters by level and swaps the new record into a fixed-capacity store under the mutex;
 * both readers go through formatted(), which copies the records out and formats the copies.
 */
#include "log/MemoryLogRecorder.h"

#include <vector>

#include "log/LogLineFormatter.h"

namespace hv::log {

MemoryLogRecorder::MemoryLogRecorder(LogLevel minimumLevel, std::size_t capacity)
    : minimumLevel_(minimumLevel), records_(capacity) {}

void MemoryLogRecorder::record(const LogRecord& record) {
    if (record.level < minimumLevel_) return;
    // Built before locking, so copying the message does not hold up other threads. Function and
    // file are kept as bare pointers: they must be null-terminated and outlive the stored record.
    Stored stored{record.time,  record.function.data(), record.file.data(),          record.line,
                  record.level, record.threadId,        std::string(record.message), record.deferred};
    std::lock_guard lock(mutex_);
    // The record given way to is released after the lock, in `stored`.
    records_.exchange(stored);
}

spdlog::details::log_msg MemoryLogRecorder::Stored::toSpdlog() const {
    const std::string_view text = deferred ? std::string_view(deferred->text()) : std::string_view(message);
    // The result only views the text, so it must not outlive this record or its deferred text.
    spdlog::details::log_msg msg(time, spdlog::source_loc{file, line, function}, spdlog::string_view_t(),
                                 LogLineFormatter::toSpdlog(level),
                                 spdlog::string_view_t(text.data(), text.size()));
    // The log_msg constructor may fill in the calling thread's id; the line must show the thread
    // that logged.
    msg.thread_id = static_cast<std::size_t>(threadId);
    return msg;
}

std::string MemoryLogRecorder::newestFirst() const {
    return formatted(true);
}

std::string MemoryLogRecorder::oldestFirst() const {
    return formatted(false);
}

std::string MemoryLogRecorder::formatted(bool newestFirst) const {
    std::vector<Stored> records;
    {
        // Copied out, so that logging threads do not wait while the lines are formatted (or a deferred text
        // made).
        std::lock_guard lock(mutex_);
        records.reserve(records_.size());
        auto copy = [&](const Stored& record) { records.push_back(record); };
        if (newestFirst) {
            records_.forEachNewestFirst(copy);
        } else {
            records_.forEachOldestFirst(copy);
        }
    }
    // One formatter serves the whole run, so neighbouring records of the same second reuse its
    // cached date and time.
    LogLineFormatter formatter;
    spdlog::memory_buf_t text;
    for (const auto& record : records) formatter.format(record.toSpdlog(), text);
    return std::string(text.data(), text.size());
}

}  // namespace hv::log
