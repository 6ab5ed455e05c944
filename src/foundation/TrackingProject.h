#pragma once

#include <cstdint>
#include <optional>

namespace hv::TrackingProject {

// The product-analytics project that receives events, stored as its raw value.
enum class Event : int { dev = 0, beta = 1, live = 2 };
// The service-quality project.
enum class ServiceQuality : int { staging = 0, live = 1 };

inline std::optional<Event> eventFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Event>(raw);
}
inline std::optional<ServiceQuality> serviceQualityFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 1) return std::nullopt;
    return static_cast<ServiceQuality>(raw);
}

}  // namespace hv::TrackingProject
