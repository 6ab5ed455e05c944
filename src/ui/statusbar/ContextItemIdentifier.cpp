/*
 * Maps the detached window's items to the screens they are made from, and turns raw numbers and
 * code names back into items. Unknown input gives no item instead of a default one.
 */
#include "ui/statusbar/ContextItemIdentifier.h"

#include <utility>

namespace hv::ui {

// There is no default case, so a compiler that warns about unhandled enumerators points out a
// newly added item. Storyboard and identifier together form the cache key, so each item needs a
// pair of its own.
ContextItemScreen screenOf(ContextItemIdentifier item) {
    switch (item) {
        case ContextItemIdentifier::favorites:
            return {"Favorites", "FavoritesSelectionView"};
        case ContextItemIdentifier::countryList:
            return {"Country", "CountrySelectionView"};
        case ContextItemIdentifier::cityList:
            return {"City", "CitySelectionView"};
        case ContextItemIdentifier::downloading:
            return {"Downloading", "DownloadingSelectionView"};
        case ContextItemIdentifier::streaming:
            return {"Streaming", "StreamingSelectionView"};
        case ContextItemIdentifier::dedictatedIPs:
            return {"ManageDedictatedIPs", "ManageDedictatedIPs"};
        case ContextItemIdentifier::privacySettings:
            return {"PrivacySettings", "PrivacySettingsView"};
        case ContextItemIdentifier::smartRules:
            return {"SmartRules", "SmartRulesViews"};
        case ContextItemIdentifier::referFriend:
            break;
    }
    return {};
}

std::optional<ContextItemIdentifier> contextItemIdentifier(int rawValue) {
    // The values run from 0 to 8 without a gap, so two bounds are enough: 8 gives `referFriend`,
    // -1 and 9 give none. An item added after `referFriend` needs the upper bound moved.
    if (rawValue < static_cast<int>(ContextItemIdentifier::favorites) ||
        rawValue > static_cast<int>(ContextItemIdentifier::referFriend))
        return std::nullopt;
    return static_cast<ContextItemIdentifier>(rawValue);
}

std::optional<ContextItemIdentifier> contextItemIdentifier(const std::string& name) {
    using I = ContextItemIdentifier;
    // Matched exactly, case included: "cityList" is found, "CityList" is not.
    static const std::pair<const char*, I> names[] = {
        {"favorites", I::favorites},
        {"countryList", I::countryList},
        {"cityList", I::cityList},
        {"downloading", I::downloading},
        {"streaming", I::streaming},
        {"dedictatedIPs", I::dedictatedIPs},
        {"privacySettings", I::privacySettings},
        {"smartRules", I::smartRules},
        {"referFriend", I::referFriend},
    };
    for (const auto& [text, item] : names)
        if (name == text) return item;
    return std::nullopt;
}

}  // namespace hv::ui
