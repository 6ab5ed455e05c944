#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "api/core/JsonReading.h"

namespace hv::analytics {

// The marketing click an installation is attributed to, as the install-attribution service answers it.
// Field names are the JSON keys.
struct ClickData {
    std::optional<std::string> os;
    std::optional<std::string> personalizations;
    std::optional<std::string> experiments;
    std::optional<std::string> media_source;
    std::optional<std::string> affiliate;
    std::optional<std::string> campaign;
    std::optional<std::string> ad;
    std::optional<std::string> lp;
    std::optional<std::string> channel;
    std::optional<std::string> conversionpoint;
    std::optional<std::string> adgroup;
    std::optional<std::string> keyword;
    std::optional<std::string> matchtype;
    std::optional<std::string> referral_conversionpoint;
    std::optional<std::string> referral_campaign;
    std::optional<std::string> referral_channel;
    std::optional<std::string> distinct_id;
    std::optional<std::map<std::string, std::string>> custom;
    std::optional<std::string> initial_channel;
    std::optional<std::string> initial_conversionpoint;
    std::optional<std::string> connection_attempts;
    std::optional<std::string> succesfull_connections;
    std::optional<std::string> unsuccesfull_connections;
    std::optional<std::string> api_version;
    std::optional<std::string> app_name;
    std::optional<std::string> app_version;
    std::optional<std::string> architecture;
    std::optional<std::string> client_version;
    std::optional<std::string> client_language;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::optional<std::string> os_country;
    std::optional<std::string> os_version;
    std::int64_t plan_id = 0;
    std::optional<std::string> plan_type;
    std::int64_t product_id = 0;
    std::optional<std::string> initial_referrer;
    std::optional<std::string> initial_referring_domain;
    std::optional<std::string> connection_source;
    std::optional<std::string> connection_type;

    bool operator==(const ClickData&) const = default;

    // "plan_id" and "product_id" are required JSON integers; every other key may be missing or null. A value
    // of another JSON type (also a non-text value inside "custom") throws api::DecodingError; unknown keys
    // are ignored.
    static ClickData fromJson(const api::Json& value);
};

}  // namespace hv::analytics
