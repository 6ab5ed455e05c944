#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/LocationProtocol.h"

namespace hv {

// Chooses the image of the add-favourite entry.
enum class LocationPopupThemeUsage : int { light = 0, dark = 1 };

// One entry of a location pop-up menu. Location entries carry their location and show its menu title;
// headers and the add-favourite entry show a localized text.
struct LocationMenuEntry {
    enum class Kind : int { location, header, separator, addFavorite };

    Kind kind = Kind::location;
    // A location's menu title, or the English default of `titleKey`.
    std::string title;
    std::string titleKey;
    std::string titleComment;
    // Empty for none.
    std::string imageName;
    std::shared_ptr<LocationProtocol> location;
    bool enabled = true;
};

// The menu of a location pop-up, from top to bottom: the best location; the chosen location when it is
// neither the best location nor a favourite; a separator and one section per category with favourites
// (dedicated IP, general, downloading, streaming) under a disabled header; a separator; the add-favourite
// entry.
struct LocationMenu {
    std::vector<LocationMenuEntry> entries;
    std::optional<std::size_t> selectedIndex;
    // The chosen location after the rebuild: the fresh best location when none or the best was chosen.
    std::shared_ptr<LocationProtocol> selectedLocation;

    struct Texts {
        LocalizedKey bestLocation{"Best location", "Best location"};
        LocalizedKey addFavorite{"Add new favorite", "Add new favorite"};
    };

    // `favorites` in the order they are to appear within their categories.
    static LocationMenu build(const std::shared_ptr<LocationProtocol>& selected,
                              const LocationList& favorites, LocationPopupThemeUsage theme,
                              const Texts& texts);
    static LocationMenu build(const std::shared_ptr<LocationProtocol>& selected,
                              const LocationList& favorites, LocationPopupThemeUsage theme) {
        return build(selected, favorites, theme, Texts{});
    }
};

}  // namespace hv
