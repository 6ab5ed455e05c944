#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv {

// The update feeds, stored as their raw value.
enum class UpdateFeed : int { dev = 0, beta = 1, betaRC = 2, live = 3, liveRC = 4 };

// 0 to 4; anything else makes no feed.
std::optional<UpdateFeed> updateFeedFromRawValue(std::int64_t raw);
// The feed's address: an https URL with a host; none when the configured text does not parse as one.
std::optional<std::string> url(UpdateFeed feed);

}  // namespace hv
