/*
 * Counts lines in time windows under a mutex and hands those within the limit to a sink, standard
 * error by default.
 */
#include "helper/RateLimitedLog.h"

#include <cstdio>

namespace hv::helper {

RateLimitedLog::RateLimitedLog(Sink sink, std::uint32_t burst, std::chrono::milliseconds window)
    : sink_(sink ? std::move(sink)
                 : Sink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); })),
      burst_(burst),
      window_(window) {}

void RateLimitedLog::log(const std::string& line) {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (now - windowStart_ >= window_) {
            windowStart_ = now;
            written_ = 0;
        }
        if (written_ >= burst_) {
            ++dropped_;
            return;
        }
        ++written_;
        text = line;
        if (dropped_ > 0) {
            text += " (" + std::to_string(dropped_) + " similar lines dropped)";
            dropped_ = 0;
        }
    }
    // Called with the lock released, so a slow sink does not hold up other threads and one that
    // logs again cannot deadlock.
    sink_(text);
}

}  // namespace hv::helper
