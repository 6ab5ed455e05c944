#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace hv::analytics {

// The standard properties the shared property groups fill. Each has a display name, the key of the
// product-analytics event, and possibly an attribution key, the snake_case key of the attribution body.
enum class TrackingProperty : int {
    appBuildNumber = 0,
    appName,
    appVersion,
    country,
    os,
    osCountry,
    osVersion,
    city,
    architecture,
    experimentsIds,
    randomId,
    timezone,
    installCountry,
    installTime,
    affiliateId,
    campaign,
    mediaSource,
    initialChannel,
    initialConversionPoint,
    channel,
    conversionPoint,
    planId,
    planType,
    price,
    productId,
    monthsSold,
    connectionAttempts,
    connectionSource,
    connectionType,
    succesfullConnections,
    unsuccesfullConnections,
    featuresEnabled,
    streamingPortalName,
    targetCountry,
    applicationLaunches,
    setupFilename,
    lastSeen,
};

inline constexpr std::size_t trackingPropertyCount = 37;
const std::array<TrackingProperty, trackingPropertyCount>& allTrackingProperties();

// Texts as the analytics and attribution services know them, misspellings included.
std::string_view name(TrackingProperty property);
std::optional<std::string_view> feedbackKey(TrackingProperty property);

}  // namespace hv::analytics
