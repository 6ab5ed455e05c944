#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace hv::log {

enum class LogLevel : int { verbose = 0, debug = 1, info = 2, warning = 3, error = 4 };

// The text of a record made on first use, by whichever sink needs it first: the log file's destination at the
// call, or, without one, the memory log only when it is read. A record no sink takes costs nothing to build
// (a request rendered as a command line, an answer scrubbed). Values registered with addMaskedSecret() are
// masked in it as in every other record.
class DeferredText {
  public:
    explicit DeferredText(std::function<std::string()> make) : make_(std::move(make)) {}
    // Made once; any thread. Guarded by a plain mutex rather than std::call_once, which wakes waiters with a
    // system call each time a text is made, whether anyone waits or not.
    const std::string& text();

  private:
    std::mutex mutex_;
    std::function<std::string()> make_;
    std::string text_;
};

// One log call: what was said, where and when.
struct LogRecord {
    LogLevel level;
    std::string_view message;
    std::string_view function;  // the calling function's signature
    std::string_view file;      // the source file path as compiled
    int line;
    std::uint64_t threadId;  // the kernel's thread id of the calling thread
    WallTime time;
    // When set, the message is its text() (and `message` is empty).
    std::shared_ptr<DeferredText> deferred = nullptr;
};

// A destination of log records. record() is called on the logging thread and must not block on I/O.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void record(const LogRecord& record) = 0;
    // Records below this level are not handed to the sink; fixed for the sink's life.
    virtual LogLevel minimumLevel() const { return LogLevel::verbose; }
    // Whether the sink reads a deferred record's text itself, off the calling thread; a record for a sink
    // that does not gets its text made at the log call.
    virtual bool takesDeferred() const { return false; }
};

void addSink(std::shared_ptr<LogSink> sink);
void removeSink(const std::shared_ptr<LogSink>& sink);

// Hands the record to every sink; dropped when there is none (before logging is set up). Values registered
// with addMaskedSecret() (LogScrubber.h) are masked before any sink sees the message. `function` and `file`
// must outlive the process (the macros pass literals): destinations read them after the call has returned.
void write(LogLevel level, std::string_view message, const char* function, const char* file, int line);

// As write(), with the text made by `make` later (DeferredText) when every sink that takes the level reads
// deferred records; otherwise now. Same lines either way; for texts that are costly to build or to scrub.
void writeDeferred(LogLevel level, std::function<std::string()> make, const char* function, const char* file,
                   int line);

// Whether a record of this level would reach any sink. The log macros ask this before they build or scrub
// the message, so a line nobody takes costs one atomic load.
bool willWrite(LogLevel level);

// Whether some sink that takes the level needs a record's text at the call (one that does not read deferred
// records), so that writeDeferred() would make it at once.
bool textNeededAtCall(LogLevel level);

// As writeDeferred(), for a text rendered from `source` by `render(source)`: when the text is needed at the
// call it is rendered from `source` itself, and `source` is copied only for a record whose text is made
// later.
template <typename Source, typename Render>
void writeRendered(LogLevel level, const Source& source, Render render, const char* function,
                   const char* file, int line) {
    if (!willWrite(level)) return;
    if (textNeededAtCall(level)) {
        write(level, render(source), function, file, line);
        return;
    }
    writeDeferred(
        level, [source, render = std::move(render)] { return render(source); }, function, file, line);
}

// Where records take their time stamp and thread id from. Replaceable so tests can check lines byte for byte.
using ThreadIdSource = std::uint64_t (*)();
void setClock(const Clock* clock);              // nullptr: the system clock
void setThreadIdSource(ThreadIdSource source);  // nullptr: the kernel's id of the calling thread
std::uint64_t kernelThreadId();

std::string_view levelName(LogLevel level);

}  // namespace hv::log

// Every log call carries the calling function's signature, the file and the line. The message is only
// evaluated when some sink takes the level.
#define HV_LOG(level, message)                                                                 \
    do {                                                                                       \
        const ::hv::log::LogLevel hvLogLevel_ = (level);                                       \
        if (::hv::log::willWrite(hvLogLevel_))                                                 \
            ::hv::log::write(hvLogLevel_, (message), __PRETTY_FUNCTION__, __FILE__, __LINE__); \
    } while (false)
#define HV_LOG_VERBOSE(message) HV_LOG(::hv::log::LogLevel::verbose, message)
#define HV_LOG_DEBUG(message) HV_LOG(::hv::log::LogLevel::debug, message)
#define HV_LOG_INFO(message) HV_LOG(::hv::log::LogLevel::info, message)
#define HV_LOG_WARNING(message) HV_LOG(::hv::log::LogLevel::warning, message)
#define HV_LOG_ERROR(message) HV_LOG(::hv::log::LogLevel::error, message)
// A record whose text is the calling function's signature.
#define HV_LOG_TRACE(level) HV_LOG(level, __PRETTY_FUNCTION__)
