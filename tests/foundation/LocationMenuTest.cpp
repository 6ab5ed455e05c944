/*
 * Builds menus with LocationMenu::build from a chosen location, a list of favourites and a theme,
 * then checks them in two passes. First linesOf flattens the menu to text, so that order, titles,
 * images and the selected position are compared in one go. Then the loop checks what the text
 * leaves out: which entries carry a location, that headers are disabled, and which object the menu
 * reports as selected. The last check compares pointers, so it matters which shared object a row
 * passes in.
 */
#include <gtest/gtest.h>

#include "foundation/LocationMenu.h"
#include "foundation/LocationRecords.h"
#include "foundation/Locations.h"

namespace hv {
namespace {

using api::LocationGroup;

// The menu as lines: "title [image]" for locations, "# title" for headers, "--" for separators, "+ title
// [image]" for the add entry; a "*" marks the selected entry.
std::vector<std::string> linesOf(const LocationMenu& menu) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < menu.entries.size(); ++i) {
        const auto& entry = menu.entries[i];
        std::string line;
        switch (entry.kind) {
            case LocationMenuEntry::Kind::location:
                line = entry.title + " [" + entry.imageName + "]";
                break;
            case LocationMenuEntry::Kind::header:
                line = "# " + entry.title;
                break;
            case LocationMenuEntry::Kind::separator:
                line = "--";
                break;
            case LocationMenuEntry::Kind::addFavorite:
                line = "+ " + entry.title + " [" + entry.imageName + "]";
                break;
        }
        // The mark is added after the switch, whatever the kind, so a selection that lands on a
        // separator or header shows up as "-- *" or "# General *" and fails the comparison.
        if (menu.selectedIndex == i) line += " *";
        lines.push_back(line);
    }
    return lines;
}

TEST(LocationMenu, EntriesFollowTheChoiceAndTheFavourites) {
    const std::shared_ptr<LocationProtocol> de = std::make_shared<LocationCountry>(test::country("DE"));
    const std::shared_ptr<LocationProtocol> hulu =
        std::make_shared<LocationCountry>(test::country("US", LocationGroup::streaming, "Hulu", 3));
    const std::shared_ptr<LocationProtocol> netflix =
        std::make_shared<LocationCountry>(test::country("GB", LocationGroup::streaming, "Netflix", 4));
    const std::shared_ptr<LocationProtocol> dip =
        std::make_shared<LocationDedicatedIP>(test::dedicatedIP("t", "203.0.113.8"));
    const std::shared_ptr<LocationProtocol> server = std::make_shared<LocationServer>(test::server(5, "SE"));
    const std::string best = "Best location [ic_smartlocation_menu]";
    const std::string add = "+ Add new favorite [ic_add_location_white]";
    using Theme = LocationPopupThemeUsage;
    // Favourites passed as Hulu, Germany, dedicated IP are expected as dedicated IP, General,
    // Streaming: the category decides the section order, not the input order. A chosen server
    // outside the favourites, such as SE-5, takes index 1, between the best location and the first
    // separator.
    struct Row {
        const char* what;
        std::shared_ptr<LocationProtocol> selected;
        LocationList favorites;
        Theme theme;
        std::vector<std::string> expected;
    } rows[] = {
        {"nothing chosen, no favourites", nullptr, {}, Theme::dark, {best + " *", "--", add}},
        {"the best location chosen",
         std::make_shared<LocationSmart>(),
         {de},
         Theme::dark,
         {best + " *", "--", "# General", "Germany [DE_menu]", "--", add}},
        {"no location counts as the best",
         std::make_shared<LocationNone>(),
         {},
         Theme::dark,
         {best + " *", "--", add}},
        {"a favourite chosen: selected in its section, no extra entry",
         std::make_shared<LocationCountry>(test::country("DE")),
         {de},
         Theme::dark,
         {best, "--", "# General", "Germany [DE_menu] *", "--", add}},
        {"neither best nor favourite: its own entry after the best",
         server,
         {de},
         Theme::dark,
         {best, "SE-5 [SE_menu] *", "--", "# General", "Germany [DE_menu]", "--", add}},
        {"only streaming favourites: one header, no empty ones",
         nullptr,
         {hulu, netflix},
         Theme::dark,
         {best + " *", "--", "# Streaming", "Hulu [US_menu]", "Netflix [GB_menu]", "--", add}},
        {"dedicated IP by its address and flag, sections in category order",
         nullptr,
         {hulu, de, dip},
         Theme::dark,
         {best + " *", "--", "# Dedicated IP", "203.0.113.8 [NL_menu]", "# General", "Germany [DE_menu]",
          "# Streaming", "Hulu [US_menu]", "--", add}},
        {"light theme: the grey add image",
         nullptr,
         {},
         Theme::light,
         {best + " *", "--", "+ Add new favorite [ic_add_location_grey]"}},
    };
    for (const auto& row : rows) {
        const auto menu = LocationMenu::build(row.selected, row.favorites, row.theme);
        EXPECT_EQ(linesOf(menu), row.expected) << row.what;
        // The menu must report a location even when nothing was chosen; the assertion ends the
        // test here if it does not.
        ASSERT_TRUE(menu.selectedLocation) << row.what;
        if (!row.selected || row.selected->kind() == LocationProtocol::Kind::smart) {
            // With null or a smart location passed in, the menu answers with the object held by
            // its first entry, not with the caller's.
            EXPECT_EQ(menu.selectedLocation, menu.entries[0].location) << row.what << ": the menu's own best";
        } else {
            // Here the caller's own object must come back. In the row with a chosen favourite, the
            // selected Germany and the listed one are two objects with equal keys, and the
            // selected one is expected.
            EXPECT_EQ(menu.selectedLocation, row.selected) << row.what;
        }
        for (const auto& entry : menu.entries) {
            const bool isLocation = entry.kind == LocationMenuEntry::Kind::location;
            // Holds in both directions: a location entry without a location fails, and so does a
            // header, separator or add entry that has one.
            EXPECT_EQ(bool(entry.location), isLocation) << row.what;
            if (entry.kind == LocationMenuEntry::Kind::header) {
                EXPECT_FALSE(entry.enabled) << row.what;
            }
        }
    }
}

}  // namespace
}  // namespace hv
