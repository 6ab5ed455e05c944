/*
 * Passes log calls on to the registered sinks. The sink list is never changed in place: adding or
 * removing stores a new copy, so a call under way keeps working on the list it loaded. A cached
 * lowest level turns away unwanted records before that list is touched. Accepted records are
 * masked and stamped once, then offered to each sink by level, either with their text or with a
 * shared DeferredText.
 */
#include "log/Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "log/MaskedSecrets.h"

namespace hv::log {
namespace {
using SinkList = std::vector<std::shared_ptr<LogSink>>;

// Held only by addSink() and removeSink(), so that two changes at once cannot both copy the same
// list and lose one of them.
std::mutex gSinksMutex;
// Readers take a snapshot without locking: log calls come from every thread.
std::atomic<std::shared_ptr<const SinkList>> gSinks{std::make_shared<const SinkList>()};

// The lowest minimum level of all sinks; above every level while there is no sink.
constexpr int kNoSink = static_cast<int>(LogLevel::error) + 1;
std::atomic<int> gLowestLevel{kNoSink};

// Call with gSinksMutex held. Sinks at info (2) and warning (3) give a lowest level of 2; an empty
// list gives 5, which even error (4) does not reach. The list is stored before the level, so a
// thread that sees the new level also finds the new list.
void storeSinks(std::shared_ptr<const SinkList> sinks) {
    int lowest = kNoSink;
    for (const auto& sink : *sinks) lowest = std::min(lowest, static_cast<int>(sink->minimumLevel()));
    gSinks.store(std::move(sinks));
    gLowestLevel.store(lowest, std::memory_order_release);
}

// Not owned: a clock set here must stay alive while log calls may use it.
std::atomic<const Clock*> gClock{nullptr};
std::atomic<ThreadIdSource> gThreadIdSource{nullptr};
}  // namespace

std::uint64_t kernelThreadId() {
    // Cached per thread, so the system call is made once in each thread.
    thread_local const std::uint64_t id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    return id;
}

void setClock(const Clock* clock) {
    gClock.store(clock);
}

void setThreadIdSource(ThreadIdSource source) {
    gThreadIdSource.store(source);
}

void addSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(gSinksMutex);
    auto next = std::make_shared<SinkList>(*gSinks.load());
    next->push_back(std::move(sink));
    storeSinks(std::move(next));
}

void removeSink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lock(gSinksMutex);
    auto next = std::make_shared<SinkList>(*gSinks.load());
    // Compares pointers and drops every entry for this sink. A log call holding an earlier
    // snapshot may still hand it a record, and keeps it alive until then.
    std::erase(*next, sink);
    storeSinks(std::move(next));
}

bool willWrite(LogLevel level) {
    return static_cast<int>(level) >= gLowestLevel.load(std::memory_order_acquire);
}

void write(LogLevel level, std::string_view message, const char* function, const char* file, int line) {
    if (!willWrite(level)) return;
    const auto sinks = gSinks.load();
    // The level check and the snapshot are separate loads, so the last sink may have gone in
    // between.
    if (sinks->empty()) return;
    const Clock* clock = gClock.load(std::memory_order_relaxed);
    const ThreadIdSource threadId = gThreadIdSource.load(std::memory_order_relaxed);
    std::string masked;
    // The record only views this text, so `masked` has to live until the loop below ends.
    if (maskSecrets(message, masked)) message = masked;
    const LogRecord record{level,
                           message,
                           function,
                           file,
                           line,
                           threadId ? threadId() : kernelThreadId(),
                           clock ? clock->now() : std::chrono::system_clock::now()};
    for (const auto& sink : *sinks) {
        if (level >= sink->minimumLevel()) sink->record(record);
    }
}

// The returned reference stays valid as long as this object, because the text no longer changes
// once `make_` is cleared. If `make_` throws, it is kept and the next call tries again.
const std::string& DeferredText::text() {
    std::lock_guard lock(mutex_);
    if (make_) {
        text_ = make_();
        make_ = nullptr;  // what it held (a copy of a request or an answer) is not needed any more
        std::string masked;
        if (maskSecrets(text_, masked)) text_ = std::move(masked);
    }
    return text_;
}

namespace {
// For an info record, a sink that starts at warning does not count, whatever it says about
// deferred texts.
bool needsTextAtCall(const SinkList& sinks, LogLevel level) {
    return std::any_of(sinks.begin(), sinks.end(), [&](const auto& sink) {
        return level >= sink->minimumLevel() && !sink->takesDeferred();
    });
}
}  // namespace

// The answer can be outdated by the time the caller acts on it; writeDeferred() decides again from
// its own snapshot.
bool textNeededAtCall(LogLevel level) {
    return needsTextAtCall(*gSinks.load(), level);
}

void writeDeferred(LogLevel level, std::function<std::string()> make, const char* function, const char* file,
                   int line) {
    if (!willWrite(level)) return;
    // One snapshot for the choice and the records: a deferred record never reaches a sink that needs its
    // text.
    const auto sinks = gSinks.load();
    if (needsTextAtCall(*sinks, level)) {
        write(level, make(), function, file, line);
        return;
    }
    const Clock* clock = gClock.load(std::memory_order_relaxed);
    const ThreadIdSource threadId = gThreadIdSource.load(std::memory_order_relaxed);
    // Time and thread id are taken here, at the call, since the text may be made much later and on
    // another thread.
    const LogRecord record{level,
                           {},
                           function,
                           file,
                           line,
                           threadId ? threadId() : kernelThreadId(),
                           clock ? clock->now() : std::chrono::system_clock::now(),
                           std::make_shared<DeferredText>(std::move(make))};
    for (const auto& sink : *sinks) {
        if (level >= sink->minimumLevel()) sink->record(record);
    }
}

std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::verbose:
            return "Verbose";
        case LogLevel::debug:
            return "Debug";
        case LogLevel::info:
            return "Info";
        case LogLevel::warning:
            return "Warning";
        case LogLevel::error:
            return "Error";
    }
    // Reached only by a value that is none of the enumerators.
    return "Info";
}

}  // namespace hv::log
