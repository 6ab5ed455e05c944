/*
 * Hands log records from the calling threads to one worker thread, which alone writes them to the
 * sink. Flush and stop requests travel through the same queue as the records, so the worker
 * reaches them only after what was queued earlier. A pair of counters under flushMutex_ tells
 * waiting callers how far the worker has come.
 */
#include "foundation/log/LogDestination.h"

#include <cstdio>
#include <exception>

#include "foundation/log/LogLineFormatter.h"

namespace hv::log {

LogDestination::LogDestination(spdlog::sink_ptr sink, LogLevel minimumLevel, std::size_t queueSize)
    : sink_(std::move(sink)), minimumLevel_(minimumLevel), queue_(queueSize) {
    // Filtering by level happens in record(), so the sink is opened to the lowest level.
    sink_->set_level(spdlog::level::trace);
    // Started last, once the queue, mutex and counters that deliver() uses are constructed.
    worker_ = std::thread([this] { deliver(); });
}

LogDestination::~LogDestination() {
    // Queued behind every record, so those are delivered first; waits for room instead of dropping.
    queue_.enqueue(Item{Item::Kind::stop, {}});
    // Needed before the members go away: the worker uses them until it returns, and destroying a
    // joinable thread ends the process.
    worker_.join();
}

void LogDestination::record(const LogRecord& record) {
    if (record.level < minimumLevel_) return;
    // The queued item keeps only these pointers, so the file and function texts must outlive
    // delivery. The message text is copied by log_msg_buffer.
    const spdlog::source_loc where{record.file.data(), record.line, record.function.data()};
    spdlog::details::log_msg msg(record.time, where, spdlog::string_view_t(),
                                 LogLineFormatter::toSpdlog(record.level),
                                 spdlog::string_view_t(record.message.data(), record.message.size()));
    msg.thread_id = static_cast<std::size_t>(record.threadId);
    queue_.enqueue_nowait(Item{Item::Kind::record, spdlog::details::log_msg_buffer(msg)});
}

bool LogDestination::flush(std::chrono::milliseconds timeout) {
    std::uint64_t ticket;
    {
        std::lock_guard lock(flushMutex_);
        // After two earlier flushes this one takes ticket 3 and waits until flushesDone_ is at
        // least 3.
        ticket = ++flushesIssued_;
    }
    queue_.enqueue(Item{Item::Kind::flush, {}});
    std::unique_lock lock(flushMutex_);
    return flushed_.wait_for(lock, timeout, [&] { return flushesDone_ >= ticket; });
}

std::size_t LogDestination::droppedCount() {
    return queue_.overrun_counter();
}

void LogDestination::deliver() {
    bool reportedFailure = false;
    // An exception leaving the thread function would terminate the process. Only the first failure
    // is printed, and later items are still attempted.
    auto guarded = [&](auto&& work) {
        try {
            work();
        } catch (const std::exception& error) {
            if (!reportedFailure) std::fprintf(stderr, "Log destination failed: %s\n", error.what());
            reportedFailure = true;
        }
    };
    for (;;) {
        Item item;
        // False means ten seconds passed without an item, so the loop simply waits again.
        if (!queue_.dequeue_for(item, std::chrono::seconds(10))) continue;
        switch (item.kind) {
            case Item::Kind::record:
                guarded([&] { sink_->log(item.message); });
                break;
            case Item::Kind::flush:
                guarded([&] { sink_->flush(); });
                {
                    // Counting under the mutex keeps a waiter from missing the change between
                    // testing its condition and going to sleep.
                    std::lock_guard lock(flushMutex_);
                    ++flushesDone_;
                }
                flushed_.notify_all();
                break;
            case Item::Kind::stop:
                guarded([&] { sink_->flush(); });
                return;
        }
    }
}

}  // namespace hv::log
