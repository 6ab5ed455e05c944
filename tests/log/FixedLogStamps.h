#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

#include "log/Log.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace hv::test {

// Fixes what log records are stamped with: a manual clock, one thread id and a time zone of UTC+2 (given as
// a POSIX rule, so no zone database is needed), for as long as it lives.
class FixedLogStamps {
  public:
    // 2024-05-01 12:03:07.042 UTC, 14:03:07.042 in the fixed zone.
    static constexpr std::int64_t kStartMillis = 1714564987042;

    explicit FixedLogStamps(std::uint64_t threadId = 0x1A2B, const char* timeZone = "HVT-2")
        : clock_(WallTime(std::chrono::milliseconds(kStartMillis))), zone_("TZ", timeZone) {
        ::tzset();
        threadId_.store(threadId);
        log::setClock(&clock_);
        log::setThreadIdSource([] { return threadId_.load(); });
    }
    ~FixedLogStamps() {
        log::setClock(nullptr);
        log::setThreadIdSource(nullptr);
    }

    ManualClock& clock() { return clock_; }

  private:
    // Declared first so that it runs last: the C library re-reads the zone once TZ is restored.
    struct TzReset {
        ~TzReset() { ::tzset(); }
    } tzReset_;
    ManualClock clock_;
    ScopedEnv zone_;
    static inline std::atomic<std::uint64_t> threadId_{0};
};

}  // namespace hv::test
