#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/LocationProtocol.h"

namespace hv {

// How a row of a location list is drawn. The lists make only `countryLocation`, `favoriteSection` and
// `favoriteLocation` rows.
enum class TableItemKind : int {
    section = 0,
    countryLocation = 1,
    cityLocation = 2,
    serverLocation = 3,
    favoriteSection = 4,
    favoriteLocation = 5,
    favoriteSmartLocation = 6,
};

// One row of a location list.
struct LocationTableItem {
    TableItemKind kind = TableItemKind::countryLocation;
    std::string title;
    // The image of a section header; empty for location rows.
    std::string image;
    bool isHidden = false;
    // The favourites category of the row; none outside the favourites list.
    std::optional<LocationCategory> section;
    // A LocationNone for a section header.
    std::shared_ptr<LocationProtocol> location;

    bool isHeader() const { return kind == TableItemKind::favoriteSection || kind == TableItemKind::section; }
};

using LocationTableItems = std::vector<LocationTableItem>;

}  // namespace hv
