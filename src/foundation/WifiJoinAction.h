#pragma once

#include <array>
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

// Every action in raw-value order.
inline constexpr std::array<WifiJoinAction, 5> allWifiJoinActions = {
    WifiJoinAction::ask, WifiJoinAction::ignore, WifiJoinAction::connect, WifiJoinAction::disconnect,
    WifiJoinAction::connectOnce};

// A visible name of a Wi-Fi rule value: its localization key, English default and translators' comment.
struct WifiRuleText {
    const char* key;
    const char* englishDefault;
    const char* comment;
};

constexpr WifiRuleText localizedName(WifiJoinAction action) {
    switch (action) {
        case WifiJoinAction::ask:
            return {"WifiJoinActionAsk", "always ask", "Wi-Fi htospot: client behaviour 'always ask'"};
        case WifiJoinAction::ignore:
            return {"WifiJoinActionIgnore", "ignore", "Wi-Fi htospot: client behaviour 'ignore'"};
        case WifiJoinAction::connect:
            return {"WifiJoinActionConnect", "always connect",
                    "Wi-Fi htospot: client behaviour 'always connect'"};
        case WifiJoinAction::disconnect:
            return {"WifiJoinActionDisconnect", "always disconnect",
                    "Wi-Fi htospot: client behaviour 'always disconnect'"};
        case WifiJoinAction::connectOnce:
            return {"WifiJoinActionConnectOnce", "connect once",
                    "Wi-Fi htospot: client behaviour 'connect once'"};
    }
    return {"", "", ""};
}

}  // namespace hv
