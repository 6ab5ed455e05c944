/*
 * Decodes and encodes the list of captive-portal probes, and makes sure that a decoded
 * configuration has at least one. Reading goes from the outer object to its settings and then to
 * the single endpoints; bad data at an inner level falls back to the built-in probe instead of
 * failing the whole configuration. The fallback paths and the normal path all use the same shared
 * endpoint object.
 */
#include "api/model/ConsumerConfiguration.h"

#ifndef HV_CAPTIVE_PROBE_URL
// The platform vendor's public plain-HTTP probe page, which answers with the body below.
#define HV_CAPTIVE_PROBE_URL "http://captive.apple.com/hotspot-detect.html"
#endif

namespace hv::api {

std::shared_ptr<ConnectionCheckEndpoint> ConnectionCheckEndpoint::fromJson(const Json& value) {
    const Json& object = json::object(value, "ConnectionCheckEndpoint");
    auto endpoint = std::make_shared<ConnectionCheckEndpoint>();
    endpoint->url = json::requiredString(object, "url");
    endpoint->expectedResponse = json::requiredString(object, "expectedResponse");
    return endpoint;
}

OrderedJson ConnectionCheckEndpoint::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["url"] = url;
    out["expectedResponse"] = expectedResponse;
    return out;
}

std::shared_ptr<ConnectionCheckEndpoint> defaultCaptiveEndpoint() {
    // Created on the first call, with initialisation that C++ guarantees to run once even with
    // several threads. Every caller gets the same object, so changing it through one list would
    // change it in all of them.
    static const auto endpoint = std::make_shared<ConnectionCheckEndpoint>(ConnectionCheckEndpoint{
        HV_CAPTIVE_PROBE_URL, "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>"});
    return endpoint;
}

std::shared_ptr<ConsumerConfiguration::Settings> ConsumerConfiguration::Settings::fromJson(
    const Json& value) {
    const Json& object = json::object(value, "ConsumerConfiguration.Settings");
    auto settings = std::make_shared<Settings>();
    if (const Json* list = json::find(object, "captiveEndpoints"); list && list->is_array()) {
        // Elements are appended as they decode, so a failure can leave a partial list. If the
        // second of three is bad, the first is already stored; the clear drops it, and the list
        // ends up with the default alone.
        try {
            for (const auto& element : *list)
                settings->captiveEndpoints.push_back(ConnectionCheckEndpoint::fromJson(element));
        } catch (const DecodingError&) {
            settings->captiveEndpoints.clear();
        }
    }
    // Stands after the try block so that it runs for a good, a bad and a missing list alike.
    settings->captiveEndpoints.push_back(defaultCaptiveEndpoint());
    return settings;
}

std::shared_ptr<ConsumerConfiguration::Settings> ConsumerConfiguration::Settings::onlyDefault() {
    auto settings = std::make_shared<Settings>();
    settings->captiveEndpoints.push_back(defaultCaptiveEndpoint());
    return settings;
}

OrderedJson ConsumerConfiguration::Settings::toJson() const {
    OrderedJson list = OrderedJson::array();
    for (const auto& endpoint : captiveEndpoints) list.push_back(endpoint->toJson());
    OrderedJson out = OrderedJson::object();
    out["captiveEndpoints"] = std::move(list);
    return out;
}

std::shared_ptr<ConsumerConfiguration> ConsumerConfiguration::fromJson(const Json& value) {
    const Json& object = json::object(value, "ConsumerConfiguration");
    auto configuration = std::make_shared<ConsumerConfiguration>();
    const Json* settings = json::find(object, "macos_settings");
    // The type is tested first because Settings::fromJson rejects a value that is not an object,
    // which would fail the whole configuration.
    configuration->settings =
        settings && settings->is_object() ? Settings::fromJson(*settings) : Settings::onlyDefault();
    return configuration;
}

std::shared_ptr<ConsumerConfiguration> ConsumerConfiguration::onlyDefault() {
    auto configuration = std::make_shared<ConsumerConfiguration>();
    configuration->settings = Settings::onlyDefault();
    return configuration;
}

OrderedJson ConsumerConfiguration::toJson() const {
    OrderedJson out = OrderedJson::object();
    // Needs settings to be set, as both factories do; a default-constructed configuration holds a
    // null pointer here.
    out["macos_settings"] = settings->toJson();
    return out;
}

}  // namespace hv::api
