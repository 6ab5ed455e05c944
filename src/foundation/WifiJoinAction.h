#pragma once

#include <cstdint>
#include <optional>

namespace hv {

// What the application does when the machine joins a Wi-Fi network, stored as its integer raw value.
enum class WifiJoinAction : int { ask = 0, ignore = 1, connect = 2, disconnect = 3, connectOnce = 4 };

// 0 to 4; any other integer gives none.
inline std::optional<WifiJoinAction> wifiJoinActionFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<WifiJoinAction>(raw);
}

}  // namespace hv
