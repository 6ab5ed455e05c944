/*
 * Keeps the banner pages' name/value texts in a map that is filled from the preferences once, at
 * construction. An accepted change updates the map first and then stores the whole of it, so the
 * two stay in step.
 */
#include "foundation/BannerSettings.h"

#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"

namespace hv {

BannerSettings::BannerSettings(UserDefaults& defaults) : defaults_(defaults) {
    const auto stored = defaults_.object(BannerSettingsKey);
    if (!stored || !stored->is_object()) return;
    std::map<std::string, std::string> loaded;
    for (const auto& [name, value] : stored->items()) {
        if (!value.is_string()) return;  // a mixed dictionary reads as empty
        loaded[name] = value.get<std::string>();
    }
    settings = std::move(loaded);
}

bool BannerSettings::set(const std::string& name, const std::string& value) {
    // The entry's old value is left out of the sum. With 4000 bytes held, 100 of them in this
    // entry, a new name and value of 196 bytes gives 4096 and still passes.
    std::size_t size = name.size() + value.size();
    for (const auto& [storedName, storedValue] : settings)
        if (storedName != name) size += storedName.size() + storedValue.size();
    if (size > maximumSize) return false;
    settings[name] = value;
    defaults_.set(BannerSettingsKey, nlohmann::json(settings));
    return true;
}

std::string FormattedAppVersionUseCase::formattedVersion() const {
    const auto& info = BundleInfo::main();
    if (info.shortVersion.empty()) return "unknown";
    if (info.build.empty()) return info.shortVersion;
    return info.shortVersion + " (" + info.build + ")";
}

}  // namespace hv
