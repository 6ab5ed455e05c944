/*
 * Decodes the attribution answer into a ClickData. A table pairs each optional text key with its
 * member, so one loop reads them all; the nested "custom" object and the two required integers are
 * handled separately. Any decoding error leaves as an exception, and the partly filled local
 * object is discarded with it.
 */
#include "analytics/ClickData.h"

#include <array>
#include <utility>

namespace hv::analytics {
namespace {

using TextField = std::optional<std::string> ClickData::*;

// A new optional text field needs a member, a row here and a larger array size. Too many rows do
// not compile, but too few leave trailing entries with a null key and a null member pointer, which
// the loop in fromJson() would then use.
constexpr std::array<std::pair<const char*, TextField>, 37> textFields = {{
    {"os", &ClickData::os},
    {"personalizations", &ClickData::personalizations},
    {"experiments", &ClickData::experiments},
    {"media_source", &ClickData::media_source},
    {"affiliate", &ClickData::affiliate},
    {"campaign", &ClickData::campaign},
    {"ad", &ClickData::ad},
    {"lp", &ClickData::lp},
    {"channel", &ClickData::channel},
    {"conversionpoint", &ClickData::conversionpoint},
    {"adgroup", &ClickData::adgroup},
    {"keyword", &ClickData::keyword},
    {"matchtype", &ClickData::matchtype},
    {"referral_conversionpoint", &ClickData::referral_conversionpoint},
    {"referral_campaign", &ClickData::referral_campaign},
    {"referral_channel", &ClickData::referral_channel},
    {"distinct_id", &ClickData::distinct_id},
    {"initial_channel", &ClickData::initial_channel},
    {"initial_conversionpoint", &ClickData::initial_conversionpoint},
    {"connection_attempts", &ClickData::connection_attempts},
    {"succesfull_connections", &ClickData::succesfull_connections},
    {"unsuccesfull_connections", &ClickData::unsuccesfull_connections},
    {"api_version", &ClickData::api_version},
    {"app_name", &ClickData::app_name},
    {"app_version", &ClickData::app_version},
    {"architecture", &ClickData::architecture},
    {"client_version", &ClickData::client_version},
    {"client_language", &ClickData::client_language},
    {"country", &ClickData::country},
    {"city", &ClickData::city},
    {"os_country", &ClickData::os_country},
    {"os_version", &ClickData::os_version},
    {"plan_type", &ClickData::plan_type},
    {"initial_referrer", &ClickData::initial_referrer},
    {"initial_referring_domain", &ClickData::initial_referring_domain},
    {"connection_source", &ClickData::connection_source},
    {"connection_type", &ClickData::connection_type},
}};

// Returns none when there is no "custom" value, but an empty map for an empty object; ClickData's
// equality tells the two apart. One non-text entry rejects the whole object: {"a": "1", "b": 2}
// throws at "b" instead of keeping "a".
std::optional<std::map<std::string, std::string>> decodeCustom(const api::Json& object) {
    const api::Json* custom = api::json::find(object, "custom");
    if (!custom) return std::nullopt;
    if (!custom->is_object()) api::json::throwTypeMismatch("custom", "Dictionary<String, String>");
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : custom->items()) {
        if (!value.is_string()) api::json::throwTypeMismatch("custom", "String");
        out.emplace(key, value.get<std::string>());
    }
    return out;
}

}  // namespace

ClickData ClickData::fromJson(const api::Json& value) {
    const auto& object = api::json::object(value, "ClickData");
    ClickData data;
    // The member pointer selects the field to fill, so the order of the rows has no effect on the
    // result.
    for (const auto& [key, field] : textFields) data.*field = api::json::optionalString(object, key);
    data.custom = decodeCustom(object);
    data.plan_id = api::json::requiredInt(object, "plan_id");
    data.product_id = api::json::requiredInt(object, "product_id");
    return data;
}

}  // namespace hv::analytics
