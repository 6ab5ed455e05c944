/*
 * Converts Wi-Fi rules to and from JSON and decides when two rules count as the same. Decoding is
 * all or nothing: the list decoder hands each entry to the rule decoder, and one refused entry
 * refuses the whole list. Encoding writes the enums as plain integers, which decoding turns back
 * through the raw-value functions.
 */
#include "foundation/Hotspots.h"

#include "api/core/TextCompare.h"

namespace hv {

// The parameter is 64 bits wide so that the range check comes before narrowing: 4294967296 is
// refused here, whereas cut to 32 bits it would pass as 0.
std::optional<HotspotSecurity> hotspotSecurityFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 1) return std::nullopt;
    return static_cast<HotspotSecurity>(raw);
}

nlohmann::ordered_json Hotspot::toJson() const {
    // The ordered JSON type keeps insertion order, so the keys are written as ssid, security,
    // action.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ssid"] = ssid;
    out["security"] = static_cast<int>(security);
    out["action"] = static_cast<int>(action);
    return out;
}

std::optional<Hotspot> Hotspot::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto ssid = value.find("ssid");
    const auto security = value.find("security");
    const auto action = value.find("action");
    // The types are checked before `get`, which throws on a mismatch. A number such as 1.0 is a
    // float to the parser and is refused, as is the string "1".
    if (ssid == value.end() || !ssid->is_string() || security == value.end() ||
        !security->is_number_integer() || action == value.end() || !action->is_number_integer()) {
        return std::nullopt;
    }
    const auto securityValue = hotspotSecurityFromRawValue(security->get<std::int64_t>());
    const auto actionValue = wifiJoinActionFromRawValue(action->get<std::int64_t>());
    if (!securityValue || !actionValue) return std::nullopt;
    return Hotspot{ssid->get<std::string>(), *securityValue, *actionValue};
}

bool Hotspot::operator==(const Hotspot& other) const {
    return security == other.security && api::canonicallyEqual(ssid, other.ssid);
}

nlohmann::ordered_json Hotspots::toJson() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : items) list.push_back(item.toJson());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["items"] = std::move(list);
    return out;
}

std::optional<Hotspots> Hotspots::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto items = value.find("items");
    if (items == value.end() || !items->is_array()) return std::nullopt;
    Hotspots out;
    // Entries keep their order, and equal rules are not merged.
    for (const auto& entry : *items) {
        auto hotspot = Hotspot::fromJson(entry);
        if (!hotspot) return std::nullopt;
        out.items.push_back(std::move(*hotspot));
    }
    return out;
}

}  // namespace hv
