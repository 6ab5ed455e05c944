/*
 * Turns the flag's JSON object into a typed configuration and back. All checks run before a
 * Payload is built, so a caller gets either a complete configuration or nothing.
 */
#include "analytics/FeedbackConfiguration.h"

#include "analytics/UrlText.h"

namespace hv::analytics {
namespace {

// A value of another type, such as null or a number, counts as missing just like an absent key; an
// empty string passes.
std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

nlohmann::json FeedbackConfiguration::Payload::toJson() const {
    return {{"url", url}, {"email", email}, {"csi", csi}, {"os", os}};
}

std::optional<FeedbackConfiguration::Payload> FeedbackConfiguration::Payload::fromJson(
    const nlohmann::json& value) {
    if (!value.is_object() || value.empty()) return std::nullopt;
    auto url = text(value, "url");
    if (!url || !isAbsoluteUrl(*url)) return std::nullopt;
    auto email = text(value, "email");
    auto csi = text(value, "csi");
    auto os = text(value, "os");
    // Unlike "url", these three are tested for presence only, so "" is a valid value.
    if (!email || !csi || !os) return std::nullopt;
    return Payload{std::move(*url), std::move(*email), std::move(*csi), std::move(*os)};
}

std::optional<FeedbackConfiguration> FeedbackConfiguration::fromDictionary(const nlohmann::json& dictionary) {
    auto payload = Payload::fromJson(dictionary);
    if (!payload) return std::nullopt;
    return FeedbackConfiguration{std::move(*payload)};
}

}  // namespace hv::analytics
