#pragma once

#include <optional>
#include <string>

namespace hv::ui {

// What the detached window can show on its right side. Each item names the screen set and the screen
// identifier it is made from; `referFriend` names none and is never shown.
enum class ContextItemIdentifier : int {
    favorites = 0,
    countryList = 1,
    cityList = 2,
    downloading = 3,
    streaming = 4,
    dedictatedIPs = 5,
    privacySettings = 6,
    smartRules = 7,
    referFriend = 8,
};

struct ContextItemScreen {
    std::string storyboard;
    std::string identifier;
    bool isEmpty() const { return storyboard.empty() || identifier.empty(); }
    // "Country.CountrySelectionView": the key of the detached window's content cache.
    std::string key() const { return storyboard + "." + identifier; }
};

ContextItemScreen screenOf(ContextItemIdentifier item);
// The item of a raw value, as the item is encoded; none outside 0-8.
std::optional<ContextItemIdentifier> contextItemIdentifier(int rawValue);
// The item by its name in code ("countryList", "dedictatedIPs"); none for any other text.
std::optional<ContextItemIdentifier> contextItemIdentifier(const std::string& name);

}  // namespace hv::ui
