#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace hv {

// The banner zone id of each moment: start-up, before connect, after connected, after disconnect.
struct BannerZones {
    std::int64_t _startup = 0;
    std::int64_t _beforeConnect = 0;
    std::int64_t _afterConnected = 0;
    std::int64_t _afterDisconnect = 0;

    bool operator==(const BannerZones&) const = default;

    // Exactly the four integer keys "_startup", "_beforeConnect", "_afterConnected", "_afterDisconnect".
    nlohmann::ordered_json toJson() const;
    // None unless all four keys hold integers.
    static std::optional<BannerZones> fromJson(const nlohmann::json& value);
};

}  // namespace hv
