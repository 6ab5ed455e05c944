/*
 * Supplies real time from the standard system and steady clocks through one shared instance,
 * created on first use.
 */
#include "platform/Clock.h"

namespace hv {
namespace {
class SystemClock final : public Clock {
  public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

}  // namespace hv
