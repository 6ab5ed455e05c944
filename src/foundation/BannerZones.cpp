/*
 * Translates banner zones between three forms: the enum case, its raw integer and the server's
 * zone id, and reads and writes them as JSON. Decoding is all or nothing: one missing or
 * non-integer field gives none, never a partly filled object. The raw-number and id lookups both
 * rely on one table of the zones.
 */
#include "foundation/BannerZones.h"

#include <array>

namespace hv {

namespace {
// The index here must equal the enum's integer, because zoneFromRaw() indexes by it. The order
// also settles which zone zoneWithId() returns when ids repeat.
constexpr std::array kZones{BannerZones::Zone::startup, BannerZones::Zone::beforeConnect,
                            BannerZones::Zone::afterConnect, BannerZones::Zone::afterDisconnect};
}

nlohmann::ordered_json BannerZones::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["_startup"] = _startup;
    out["_beforeConnect"] = _beforeConnect;
    out["_afterConnected"] = _afterConnected;
    out["_afterDisconnect"] = _afterDisconnect;
    return out;
}

std::optional<BannerZones> BannerZones::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    BannerZones zones;
    // Each key is paired with a pointer to the field it fills, so one loop checks and stores all
    // four.
    for (auto [key, field] :
         {std::pair{"_startup", &zones._startup}, std::pair{"_beforeConnect", &zones._beforeConnect},
          std::pair{"_afterConnected", &zones._afterConnected},
          std::pair{"_afterDisconnect", &zones._afterDisconnect}}) {
        const auto it = value.find(key);
        // A number written as 1.0 is a float to the parser and is refused too.
        if (it == value.end() || !it->is_number_integer()) return std::nullopt;
        *field = it->get<std::int64_t>();
    }
    return zones;
}

std::optional<BannerZones::Zone> BannerZones::zoneFromRaw(std::int64_t raw) {
    // The check must precede the cast to an unsigned index: -1 would become a huge one, and 4 is
    // already past the end.
    if (raw < 0 || raw >= static_cast<std::int64_t>(kZones.size())) return std::nullopt;
    return kZones[static_cast<std::size_t>(raw)];
}

std::string_view BannerZones::zoneName(Zone zone) {
    switch (zone) {
        case Zone::startup:
            return "startup";
        case Zone::beforeConnect:
            return "beforeConnect";
        case Zone::afterConnect:
            return "afterConnect";
        case Zone::afterDisconnect:
            return "afterDisconnect";
    }
    // Reached only by a value cast from outside the enum; id() falls back to the start-up zone in
    // the same way.
    return "startup";
}

std::int64_t BannerZones::id(Zone zone) const {
    switch (zone) {
        case Zone::startup:
            return _startup;
        case Zone::beforeConnect:
            return _beforeConnect;
        case Zone::afterConnect:
            return _afterConnected;
        case Zone::afterDisconnect:
            return _afterDisconnect;
    }
    return _startup;
}

std::optional<BannerZones::Zone> BannerZones::zoneWithId(std::int64_t zoneId) const {
    // With every id at its default 0, looking up 0 gives startup.
    for (auto zone : kZones)
        if (id(zone) == zoneId) return zone;
    return std::nullopt;
}

nlohmann::ordered_json BannerZones::BannerZone::toJson() const {
    return nlohmann::ordered_json{{"zone", static_cast<int>(zone)}, {"zoneId", zoneId}};
}

std::optional<BannerZones::BannerZone> BannerZones::BannerZone::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto zone = value.find("zone");
    const auto zoneId = value.find("zoneId");
    if (zone == value.end() || zoneId == value.end() || !zone->is_number_integer() ||
        !zoneId->is_number_integer())
        return std::nullopt;
    // Only the zone is range-checked; zoneId may be any integer.
    const auto parsed = zoneFromRaw(zone->get<std::int64_t>());
    if (!parsed) return std::nullopt;
    return BannerZone{*parsed, zoneId->get<std::int64_t>()};
}

}  // namespace hv
