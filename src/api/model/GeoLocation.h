#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/core/JsonReading.h"

namespace hv::api {

// Where a server stands. Shared by the server that holds it.
struct GeoLocation {
    std::string countrycode;
    std::string city;
    std::optional<std::string> language;
    double distance = 0;  // only filled from a server's flat keys; never coded
    double latitude = 0;
    double longitude = 0;
    double mapX = 0;
    double mapY = 0;

    // Fails when not an object or when "language" is present and not text.
    static std::shared_ptr<GeoLocation> fromJson(const Json& value);
    OrderedJson toJson() const;
};

}  // namespace hv::api
