/*
 * Turns location records into the rows a list shows. For the country list, countryListLocations()
 * wraps the records and countryRows() then makes one flat row per location that passes the filter;
 * for the favourites, favoriteRows() does the same per section and puts a header before each
 * section that still has rows. Nothing is kept between calls, and the rows share ownership of
 * their locations.
 */
#include "foundation/LocationRows.h"

#include <utility>

#include "foundation/Locations.h"

namespace hv::LocationRows {
namespace {

std::string upperCased(std::string text) {
    // The category names are ASCII in their English form; translated names go through the screen's own text.
    for (auto& c : text) {
        // Bytes outside a to z stay as they are, so "Dedicated IP" becomes "DEDICATED IP" and
        // multi-byte UTF-8 characters are not broken.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

LocationList countryListLocations(const std::vector<std::shared_ptr<api::DedicatedIP>>& dedicatedIPs,
                                  const std::vector<std::shared_ptr<api::Country>>& countries) {
    LocationList locations;
    locations.reserve(dedicatedIPs.size() + countries.size());
    for (const auto& dip : dedicatedIPs) {
        // Null records are dropped here because the wrapper's getters dereference their record
        // without a check.
        if (dip) locations.push_back(std::make_shared<LocationDedicatedIP>(dip));
    }
    for (const auto& country : countries) {
        if (country) locations.push_back(std::make_shared<LocationCountry>(country));
    }
    return locations;
}

LocationTableItems countryRows(const LocationList& locations, const LocationFilter& filter) {
    LocationTableItems rows;
    rows.reserve(locations.size());
    for (const auto& location : locations) {
        // The null test has to stay in front, since the filter takes the location by reference.
        if (!location || !filter.passes(*location)) continue;
        LocationTableItem row;
        row.kind = TableItemKind::countryLocation;
        row.title = location->title();
        row.location = location;
        rows.push_back(std::move(row));
    }
    return rows;
}

const char* sectionImage(LocationCategory category) {
    switch (category) {
        case LocationCategory::dedictatedIP:
            return "ic_dedicatedip";
        case LocationCategory::downloading:
            return "ic_cloud_download";
        case LocationCategory::streaming:
            return "ic_streaming";
        case LocationCategory::smart:
        case LocationCategory::general:
            break;
    }
    return "ic_earth";
}

LocationTableItems favoriteRows(const FavoriteSections& sections, const LocationFilter& filter) {
    // This array fixes the order of the sections, not the categories' raw values: dedicated IPs
    // lead although their value, 4, is the highest.
    const std::pair<LocationCategory, const LocationList*> ordered[] = {
        {LocationCategory::dedictatedIP, &sections.dedictatedIP},
        {LocationCategory::general, &sections.general},
        {LocationCategory::downloading, &sections.downloading},
        {LocationCategory::streaming, &sections.streaming},
    };
    LocationTableItems rows;
    for (const auto& [category, locations] : ordered) {
        // The section's rows are gathered apart because the header goes in front of them, yet is
        // wanted only if at least one passes the filter.
        LocationTableItems sectionRows;
        for (const auto& location : *locations) {
            if (!location || !filter.passes(*location)) continue;
            LocationTableItem row;
            row.kind = TableItemKind::favoriteLocation;
            row.title = location->title();
            row.section = category;
            row.location = location;
            sectionRows.push_back(std::move(row));
        }
        if (sectionRows.empty()) continue;
        LocationTableItem header;
        header.kind = TableItemKind::favoriteSection;
        header.title = upperCased(localizedName(category).englishDefault);
        header.image = sectionImage(category);
        header.section = category;
        // Gives the header a non-null location, so code that reads a row's location needs no
        // special case for headers.
        header.location = std::make_shared<LocationNone>();
        rows.push_back(std::move(header));
        for (auto& row : sectionRows) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace hv::LocationRows
