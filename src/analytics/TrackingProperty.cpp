/*
 * Looks up the two texts of a tracking property, its display name and its attribution key, in one
 * constant table indexed by the property's numeric value. Rows must therefore stay in the enum's
 * case order, and the table's length is tied to trackingPropertyCount.
 */
#include "analytics/TrackingProperty.h"

namespace hv::analytics {
namespace {

// One table row. The first row, for example, gives property 0 the display name "$app_build_number"
// and the attribution key "build_number".
struct Texts {
    std::string_view name;
    std::string_view feedbackKey;  // empty: none
};

// In case order.
constexpr std::array<Texts, trackingPropertyCount> texts = {{
    {"$app_build_number", "build_number"},
    {"App Name", "app_name"},
    {"$app_version_string", "app_version"},
    {"mp_country_code", "country"},
    {"$os", "os"},
    {"OS Country", "os_country"},
    {"$os_version", "os_version"},
    {"$city", "city"},
    {"Architecture", "architecture"},
    {"experiments_ids", ""},
    {"rid", ""},
    {"timezone", "timezone"},
    {"install_country", "install_country"},
    {"install_time", "install_time"},
    {"Affiliate ID", "affiliate"},
    {"Campaign", "campaign"},
    {"media_source", "media_source"},
    {"Initial channel", "initial_channel"},
    {"Initial conversion point", "initial_conversionpoint"},
    {"Channel", "channel"},
    {"Conversion point", "conversionpoint"},
    {"Plan ID", "plan_id"},
    {"Plan Type", "plan_type"},
    {"Price", "price"},
    {"Product ID", "product_id"},
    {"Months sold", "months_sold"},
    {"Connection attempts", "connection_attempts"},
    {"Connection source", "connection_source"},
    {"Connection type", "connection_type"},
    {"Succesfull connections", "succesfull_connections"},
    {"Unsuccesfull connections", "unsuccesfull_connections"},
    {"Features enabled", ""},
    {"Streaming Portal Name", ""},
    {"target_country", ""},
    {"Application launches", ""},
    {"Setup Filename", ""},
    {"Last Seen", ""},
}};

}  // namespace

// Built once, on the first call, and returned by reference to a static, so callers may hold on to
// it.
const std::array<TrackingProperty, trackingPropertyCount>& allTrackingProperties() {
    static const auto all = [] {
        std::array<TrackingProperty, trackingPropertyCount> out{};
        // The cast relies on the enum running from 0 to trackingPropertyCount - 1 without gaps.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<TrackingProperty>(i);
        return out;
    }();
    return all;
}

// at() throws std::out_of_range for a value beyond the table.
std::string_view name(TrackingProperty property) {
    return texts.at(static_cast<std::size_t>(property)).name;
}

std::optional<std::string_view> feedbackKey(TrackingProperty property) {
    const auto key = texts.at(static_cast<std::size_t>(property)).feedbackKey;
    // Turns the table's empty marker into nullopt: "Features enabled" has no attribution key, so
    // trackFeedback() leaves it out and allProperties() falls back to its display name.
    if (key.empty()) return std::nullopt;
    return key;
}

}  // namespace hv::analytics
