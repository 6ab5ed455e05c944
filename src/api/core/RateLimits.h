#pragma once

#include <cstdint>
#include <optional>

#include "api/core/Date.h"
#include "api/core/Endpoint.h"
#include "api/core/ThreadSafe.h"
#include "platform/Clock.h"

namespace hv::api {

template <>
struct QueueLabelName<Date> {
    static std::string name() { return "Date"; }
};

// Until when each endpoint is blocked after a 429 answer. In memory only; an entry in the past is removed by
// the next lookup of its endpoint.
class RateLimits {
  public:
    // The longest block accepted: a bogus Retry-After must not silence an endpoint for longer than a day.
    static constexpr std::uint64_t maximumSeconds = 86400;

    explicit RateLimits(const Clock& clock = Clock::system()) : clock_(clock) {}

    // Blocks the endpoint until now + seconds (at most maximumSeconds), replacing any earlier date, also a
    // later one.
    void set(Endpoint endpoint, std::uint64_t seconds);
    // The blocked-until date while it lies strictly in the future. An expired entry is removed in the same
    // step that reads it, so a limit set meanwhile by another thread survives.
    std::optional<Date> get(Endpoint endpoint);

  private:
    const Clock& clock_;
    ThreadSafeDictionary<Endpoint, Date> limits_;
};

}  // namespace hv::api
