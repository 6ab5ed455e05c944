#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/core/JsonReading.h"

namespace hv::api {

// One row of the built-in table of country centre points that meta proxies are ordered by.
struct CountryLocation {
    std::string countryCode;  // "country"
    std::string name;         // "name": English, without blanks; not used by any logic
    double latitude = 0;      // degrees
    double longitude = 0;

    static CountryLocation fromJson(const Json& value);
    OrderedJson toJson() const;

    // The built-in table (245 rows, by code), read once; empty when its text does not decode.
    static const std::vector<CountryLocation>& builtIn();
    // The built-in table's JSON text.
    static std::string_view builtInJson();
    // The first row with exactly this code (case-sensitive).
    static std::optional<CountryLocation> find(const std::vector<CountryLocation>& table,
                                               std::string_view code);

    // Great-circle distance in metres on the mean earth sphere.
    static double distance(const CountryLocation& a, const CountryLocation& b);
};

}  // namespace hv::api
