/*
 * Builds the entries of a location pop-up and works out which one is selected. Entries are
 * appended strictly from top to bottom, because the selected index is taken from positions in the
 * list as it grows; inserting something earlier would shift it. Favourites are grouped by going
 * through the whole list once per section.
 */
#include "foundation/LocationMenu.h"

#include "foundation/Locations.h"

namespace hv {
namespace {

struct Section {
    LocationCategory category;
    const char* key;
    const char* englishDefault;
    const char* comment;
};

// The order of the rows is the order of the sections. A favourite whose group matches no row here
// gets no entry.
constexpr Section kSections[] = {
    {LocationCategory::dedictatedIP, "General.DedicatedIP", "Dedicated IP", ""},
    {LocationCategory::general, "General.General", "General", "Favorites category"},
    {LocationCategory::downloading, "General.Downloading", "Downloading", "Favorites category"},
    {LocationCategory::streaming, "General.Streaming", "Streaming", "Favorites category"},
};

LocationMenuEntry locationEntry(const std::shared_ptr<LocationProtocol>& location, const std::string& image) {
    LocationMenuEntry entry;
    entry.title = location->menuTitle();
    // The suffix picks the menu variant of an image: "ic_smartlocation" becomes
    // "ic_smartlocation_menu".
    entry.imageName = image + "_menu";
    entry.location = location;
    return entry;
}

LocationMenuEntry separator() {
    LocationMenuEntry entry;
    entry.kind = LocationMenuEntry::Kind::separator;
    entry.enabled = false;
    return entry;
}

}  // namespace

LocationMenu LocationMenu::build(const std::shared_ptr<LocationProtocol>& selected,
                                 const LocationList& favorites, LocationPopupThemeUsage theme,
                                 const Texts& texts) {
    LocationMenu menu;
    auto best = std::make_shared<LocationSmart>();
    best->name = texts.bestLocation.englishDefault;
    best->imageName = "ic_smartlocation";
    menu.entries.push_back(locationEntry(best, best->imageName));
    menu.entries.back().titleKey = texts.bestLocation.key;
    menu.selectedLocation = selected;

    // The chosen location: the best location's entry, a favourite's entry (selected with its section), or an
    // entry of its own right after the best location.
    if (!selected || best->isSameLocation(selected)) {
        menu.selectedLocation = best;
        menu.selectedIndex = 0;
    } else {
        bool isFavorite = false;
        // Locations are matched with `isSameLocation`, not by pointer, so a separate object for
        // the same place counts as a favourite.
        for (const auto& favorite : favorites) isFavorite = isFavorite || favorite->isSameLocation(selected);
        if (!isFavorite) {
            menu.entries.push_back(locationEntry(selected, selected->iconName()));
            // Only the best location precedes this entry, hence index 1. For a favourite the index
            // stays empty until the loop below reaches it.
            menu.selectedIndex = 1;
        }
    }

    // Without favourites this separator is left out, as it would stand directly above the one
    // before the add entry.
    if (!favorites.empty()) menu.entries.push_back(separator());
    for (const auto& section : kSections) {
        const auto group = locationGroup(section.category);
        bool headed = false;
        for (const auto& favorite : favorites) {
            if (favorite->group() != group) continue;
            // The header is added at the first match, so a category without favourites shows none.
            if (!headed) {
                LocationMenuEntry header;
                header.kind = LocationMenuEntry::Kind::header;
                header.title = section.englishDefault;
                header.titleKey = section.key;
                header.titleComment = section.comment;
                header.enabled = false;
                menu.entries.push_back(std::move(header));
                headed = true;
            }
            menu.entries.push_back(locationEntry(favorite, favorite->countryCode()));
            // Compares with `menu.selectedLocation`, which is set even when `selected` is null.
            // With one favourite, chosen and in a listed section, the entries are best 0,
            // separator 1, header 2, favourite 3, so the index becomes 3. If several favourites
            // match, the last one wins.
            if (favorite->isSameLocation(menu.selectedLocation)) menu.selectedIndex = menu.entries.size() - 1;
        }
    }

    menu.entries.push_back(separator());
    LocationMenuEntry add;
    add.kind = LocationMenuEntry::Kind::addFavorite;
    add.title = texts.addFavorite.englishDefault;
    add.titleKey = texts.addFavorite.key;
    add.imageName = theme == LocationPopupThemeUsage::dark ? "ic_add_location_white" : "ic_add_location_grey";
    menu.entries.push_back(std::move(add));
    return menu;
}

}  // namespace hv
