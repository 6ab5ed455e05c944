#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv {

// The banner zone id of each moment: start-up, before connect, after connected, after disconnect.
struct BannerZones {
    // The moment of the application's life a banner is shown at; coded as its integer.
    enum class Zone : int { startup = 0, beforeConnect = 1, afterConnect = 2, afterDisconnect = 3 };

    // A zone and the id the banner content server knows it by; coded as {"zone": 0..3, "zoneId": n}.
    struct BannerZone {
        Zone zone = Zone::startup;
        std::int64_t zoneId = 0;

        bool operator==(const BannerZone&) const = default;
        nlohmann::ordered_json toJson() const;
        static std::optional<BannerZone> fromJson(const nlohmann::json& value);
    };

    std::int64_t _startup = 0;
    std::int64_t _beforeConnect = 0;
    std::int64_t _afterConnected = 0;
    std::int64_t _afterDisconnect = 0;

    bool operator==(const BannerZones&) const = default;

    // Exactly the four integer keys "_startup", "_beforeConnect", "_afterConnected", "_afterDisconnect".
    nlohmann::ordered_json toJson() const;
    // None unless all four keys hold integers.
    static std::optional<BannerZones> fromJson(const nlohmann::json& value);

    // 0 to 3; none for any other integer.
    static std::optional<Zone> zoneFromRaw(std::int64_t raw);
    // "startup", "beforeConnect", "afterConnect", "afterDisconnect".
    static std::string_view zoneName(Zone zone);

    std::int64_t id(Zone zone) const;
    // The zone whose id this is, the first in zone order when two share it; none when no zone has it.
    std::optional<Zone> zoneWithId(std::int64_t zoneId) const;
};

}  // namespace hv
