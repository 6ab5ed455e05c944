/*
 * Reads a table of countries with their coordinates from built-in JSON, looks rows up by code and
 * measures the distance between two of them. The table is parsed once, on first use, and shared
 * from then on.
 */
#include "api/core/CountryLocation.h"

#include <cmath>

namespace hv::api {

CountryLocation CountryLocation::fromJson(const Json& value) {
    return CountryLocation{value.at("country").get<std::string>(), value.at("name").get<std::string>(),
                           value.at("latitude").get<double>(), value.at("longitude").get<double>()};
}

OrderedJson CountryLocation::toJson() const {
    OrderedJson out;
    out["country"] = countryCode;
    out["name"] = name;
    out["latitude"] = latitude;
    out["longitude"] = longitude;
    return out;
}

const std::vector<CountryLocation>& CountryLocation::builtIn() {
    static const std::vector<CountryLocation> table = [] {
        std::vector<CountryLocation> rows;
        try {
            for (const auto& row : Json::parse(builtInJson())) rows.push_back(fromJson(row));
        } catch (const std::exception&) {
            // All or nothing: one row with a missing key or a wrong type empties the table, so
            // callers must cope with no rows.
            rows.clear();
        }
        return rows;
    }();
    return table;
}

std::optional<CountryLocation> CountryLocation::find(const std::vector<CountryLocation>& table,
                                                     std::string_view code) {
    for (const auto& row : table) {
        // The comparison is exact, so "DE" does not find "de".
        if (row.countryCode == code) return row;
    }
    return std::nullopt;
}

double CountryLocation::distance(const CountryLocation& a, const CountryLocation& b) {
    constexpr double earthRadius = 6371008.8;  // metres, IUGG mean radius
    constexpr double toRadians = M_PI / 180.0;
    const double lat1 = a.latitude * toRadians, lat2 = b.latitude * toRadians;
    const double dLat = lat2 - lat1, dLon = (b.longitude - a.longitude) * toRadians;
    // Haversine formula. Longitudes 179 and -179 differ by -358 degrees, but the squared sine
    // makes that equal to 2 degrees, about 222 km on the equator.
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can push the root just above 1, where asin gives NaN.
    return 2 * earthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

}  // namespace hv::api
