#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/core/ApiUrl.h"
#include "foundation/BannerZones.h"
#include "foundation/TrackingProject.h"
#include "foundation/UpdateFeed.h"

namespace hv {

// One channel configuration: analytics projects, API endpoints, banner zones and update feed. Copying
// copies the endpoint descriptors too, so a changed copy never reaches the object it came from.
struct ClientEnviroment {
    TrackingProject::Event eventTracking = TrackingProject::Event::live;
    TrackingProject::ServiceQuality serviceQualitytracking = TrackingProject::ServiceQuality::live;
    api::ApiUrl apiUrl;
    BannerZones bannerZones;
    UpdateFeed feed = UpdateFeed::live;

    ClientEnviroment(TrackingProject::Event eventTracking,
                     TrackingProject::ServiceQuality serviceQualitytracking, api::ApiUrl apiUrl,
                     BannerZones bannerZones, UpdateFeed feed);
    ClientEnviroment(const ClientEnviroment& other);
    ClientEnviroment& operator=(const ClientEnviroment& other);
    ClientEnviroment(ClientEnviroment&&) = default;
    ClientEnviroment& operator=(ClientEnviroment&&) = default;

    // Keys "eventTracking", "serviceQualitytracking", "apiUrl", "bannerZones", "feed"; all five required.
    nlohmann::ordered_json toJson() const;
    static std::optional<ClientEnviroment> fromJson(const nlohmann::json& value);
    // None when the data is absent or does not decode.
    static std::optional<ClientEnviroment> fromData(const std::optional<std::string>& data);

    // Picks the banner zones by the API's current host: "beta..." beta zones, "staging..." or "dev..." the
    // development zones, anything else (a meta-proxy address included) the live zones. Case-sensitive.
    void updateBannerZonesForApi();
};

}  // namespace hv
