/*
 * Maps each tracking property to its texts: a display name found by using the enum value as an
 * array index, and an optional key picked by a switch. The list of all properties is built by
 * casting the integers from 0 upwards, so both it and the name lookup rely on the enum starting at
 * 0 without gaps.
 */
#include "analytics/CustomTrackingProperty.h"

namespace hv::analytics {
namespace {

// Display names in case order.
constexpr std::array<std::string_view, customTrackingPropertyCount> names = {
    "Login area",
    "Previous UI view",
    "Signup failed attempts",
    "Signup failed reason",
    "Wifi protection user selection",
    "Seconds to establish connection",
    "Seconds to fail connection",
    "Seconds to connection terminated",
    "Seconds to connection dropped",
    "Seconds to connection aborted",
    "Seconds to connection automatically reestablished",
    "Terms of service accepted",
    "Terms of service timestamp",
    "Cookie policy accepted",
    "Cookie policy timestamp",
    "Privacy policy accepted",
    "Privacy policy timestamp",
    "Server Country",
    "Streaming service",
    "Server ip",
    "VPN protocol selected",
    "VPN protocol used",
    "Reason",
    "UDP worked",
    "TCP worked",
    "Error",
    "DNS Server",
    "Advanced Error Data",
    "Error Data",
    "Rating Stars",
    "Object",
    "Feature",
    "Tracking consent given",
};

}  // namespace

const std::array<CustomTrackingProperty, customTrackingPropertyCount>& allCustomTrackingProperties() {
    // Filled on the first call and shared afterwards; the language runs this initialisation once
    // even when threads race.
    static const auto all = [] {
        std::array<CustomTrackingProperty, customTrackingPropertyCount> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<CustomTrackingProperty>(i);
        return out;
    }();
    return all;
}

std::string_view name(CustomTrackingProperty property) {
    // ratingStars is 29 and so reads the thirtieth name. A value cast from outside 0 to 32 makes
    // at() throw std::out_of_range.
    return names.at(static_cast<std::size_t>(property));
}

std::optional<std::string_view> feedbackKey(CustomTrackingProperty property) {
    switch (property) {
        case CustomTrackingProperty::vpnProtocolSelected:
            return "vpn_protocol_selected";
        case CustomTrackingProperty::vpnProtocolUsed:
            return "vpn_protocol_used";
        case CustomTrackingProperty::ratingStars:
            return "rating_stars";
        // A property added to the enum lands here, without a key, until it gets its own case.
        default:
            return std::nullopt;
    }
}

}  // namespace hv::analytics
