/*
 * Decides whether a location row matches the typed search text. The constructor prepares both
 * search strings once in lower case, so `passes` only has to lower the row's own texts.
 */
#include "foundation/LocationFilter.h"

#include "api/core/JsonReading.h"
#include "foundation/RegionNames.h"

namespace hv {
namespace {
bool onlySpacesAndTabs(const std::string& text) {
    return text.find_first_not_of(" \t") == std::string::npos;
}
}  // namespace

LocationFilter::LocationFilter(const std::optional<std::string>& filter, Variant variant)
    : variant_(variant) {
    // Returning early leaves `active_` false, which lets every row pass.
    if (!filter || filter->empty()) return;
    if (variant == Variant::favorites && onlySpacesAndTabs(*filter)) return;
    active_ = true;
    filter_ = api::lowercased(*filter);
    // The name is derived from the text as typed, because the "uk" test is exact: "UK" depends on
    // the region lookup alone.
    countryName_ = api::lowercased(derivedCountryName(*filter));
}

std::string LocationFilter::derivedCountryName(const std::string& filter) {
    if (auto name = RegionNames::name(filter); !name.empty()) return name;
    if (filter == "uk") {
        if (auto name = RegionNames::name("GB"); !name.empty()) return name;
    }
    return filter;
}

bool LocationFilter::passes(const LocationProtocol& location) const {
    if (!active_) return true;
    const auto title = api::lowercased(location.title());
    if (title.find(filter_) != std::string::npos) return true;
    if (variant_ != Variant::title) {
        if (const auto service = location.serviceName();
            service && api::lowercased(*service).find(filter_) != std::string::npos)
            return true;
    }
    // When no region name was found, `countryName_` equals `filter_` and this only repeats the
    // title search.
    return title.find(countryName_) != std::string::npos;
}

}  // namespace hv
