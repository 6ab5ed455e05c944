#pragma once

#include <memory>
#include <vector>

#include "api/model/Country.h"
#include "api/model/DedicatedIP.h"
#include "foundation/LocationFilter.h"
#include "foundation/LocationTableItem.h"

namespace hv {

// The rows of the location lists, built from their locations and the search text.
namespace LocationRows {

// The country list's locations: the user's dedicated IPs (pinned, in their stored order), then the
// countries in the order given.
LocationList countryListLocations(const std::vector<std::shared_ptr<api::DedicatedIP>>& dedicatedIPs,
                                  const std::vector<std::shared_ptr<api::Country>>& countries);

// One `countryLocation` row per location that passes the filter, in order.
LocationTableItems countryRows(const LocationList& locations, const LocationFilter& filter);

// The favourites by category, in the order of the favourites list's sections.
struct FavoriteSections {
    LocationList dedictatedIP, general, downloading, streaming;
};

// Per section with rows left after the filter: its header (the category's name in upper case, its icon, a
// LocationNone), then its rows in order. A section without rows is left out, header included.
LocationTableItems favoriteRows(const FavoriteSections& sections, const LocationFilter& filter);

// The image of a favourites section header.
const char* sectionImage(LocationCategory category);

}  // namespace LocationRows
}  // namespace hv
