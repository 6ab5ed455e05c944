#include "foundation/BannerZones.h"

namespace hv {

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
    for (auto [key, field] :
         {std::pair{"_startup", &zones._startup}, std::pair{"_beforeConnect", &zones._beforeConnect},
          std::pair{"_afterConnected", &zones._afterConnected},
          std::pair{"_afterDisconnect", &zones._afterDisconnect}}) {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_number_integer()) return std::nullopt;
        *field = it->get<std::int64_t>();
    }
    return zones;
}

}  // namespace hv
