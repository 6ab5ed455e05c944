/*
 * Turns stored preferences and times into the values and texts that analytics properties carry,
 * and clears two retired counters. The functions hold no state of their own.
 */
#include "analytics/TrackingDefaultsOperations.h"

#include <ctime>

namespace hv::analytics {

std::set<ConnectionFeatures> featuresEnabled(const UserDefaults& defaults) {
    const auto stored = defaults.object("featuresEnabled");
    if (!stored || !stored->is_array()) return {ConnectionFeatures::none};
    std::set<ConnectionFeatures> features;
    for (const auto& element : *stored) {
        // One element that is not a text discards the features already collected, whereas an
        // unknown text is only skipped.
        if (!element.is_string()) return {ConnectionFeatures::none};
        if (auto feature = connectionFeaturesFromRawValue(element.get<std::string>()))
            features.insert(*feature);
    }
    // May be empty: an empty array, or one with unknown texts only, gives the empty set and not
    // {none}.
    return features;
}

std::string featuresEnabledText(const std::set<ConnectionFeatures>& features) {
    std::string text;
    // The set iterates in enum order, not stored order: "Compressor" stored before "Anti-Malware"
    // gives "Anti-Malware, Compressor".
    for (const auto feature : features) {
        if (!text.empty()) text += ", ";
        text += rawValue(feature);
    }
    return text;
}

std::string utcTimestamp(WallTime date) {
    // Floor rounds towards the past, so half a second before the 1970 epoch gives 23:59:59 and not
    // 00:00:00.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char buffer[32];
    const auto n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(buffer, static_cast<std::size_t>(n));
}

void resetHotspotCounters(UserDefaults& defaults) {
    defaults.remove("totalSecureHotspotsProtected");
    defaults.remove("totalUnsecureHotspotsProtected");
}

}  // namespace hv::analytics
