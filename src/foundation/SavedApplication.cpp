#include "foundation/SavedApplication.h"

#include "foundation/Base64.h"

namespace hv {

nlohmann::ordered_json SavedApplication::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["displayName"] = displayName;
    out["bundleIdentifier"] = bundleIdentifier;
    out["icon"] = base64Encode(icon);
    return out;
}

std::optional<SavedApplication> SavedApplication::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto name = value.find("displayName");
    const auto identifier = value.find("bundleIdentifier");
    const auto icon = value.find("icon");
    if (name == value.end() || !name->is_string() || identifier == value.end() || !identifier->is_string() ||
        icon == value.end() || !icon->is_string()) {
        return std::nullopt;
    }
    auto bytes = base64Decode(icon->get<std::string>());
    if (!bytes) return std::nullopt;
    return SavedApplication{name->get<std::string>(), identifier->get<std::string>(), std::move(*bytes)};
}

}  // namespace hv
