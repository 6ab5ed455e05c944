#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/WifiJoinAction.h"

namespace hv {

// The security class of a Wi-Fi network, stored as its integer raw value.
enum class HotspotSecurity : int { none = 0, encrypted = 1 };

std::optional<HotspotSecurity> hotspotSecurityFromRawValue(std::int64_t raw);

inline constexpr std::array<HotspotSecurity, 2> allHotspotSecurities = {HotspotSecurity::none,
                                                                        HotspotSecurity::encrypted};

// The translators' comment is empty.
constexpr WifiRuleText localizedName(HotspotSecurity security) {
    return security == HotspotSecurity::none ? WifiRuleText{"HotspotSecurityNone", "open", ""}
                                             : WifiRuleText{"HotspotSecurityEncrypted", "encrypted", ""};
}

// One Wi-Fi rule. A rule is identified by SSID and security class; the action takes no part in equality.
struct Hotspot {
    std::string ssid;
    HotspotSecurity security = HotspotSecurity::none;
    WifiJoinAction action = WifiJoinAction::ask;

    // Keys "ssid", "security", "action", all required.
    nlohmann::ordered_json toJson() const;
    static std::optional<Hotspot> fromJson(const nlohmann::json& value);

    // SSIDs compare case-sensitively; canonically equivalent Unicode forms are equal.
    bool operator==(const Hotspot& other) const;
};

// The known Wi-Fi networks with their rules, in insertion order.
struct Hotspots {
    std::vector<Hotspot> items;

    // {"items": [...]}.
    nlohmann::ordered_json toJson() const;
    // None when the value is not that form or any rule does not decode.
    static std::optional<Hotspots> fromJson(const nlohmann::json& value);
};

}  // namespace hv
