#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/core/JsonReading.h"

namespace hv::api {

// A captive-portal probe: the address to fetch and the exact body a free network returns.
struct ConnectionCheckEndpoint {
    std::string url;
    std::string expectedResponse;

    static std::shared_ptr<ConnectionCheckEndpoint> fromJson(const Json& value);
    OrderedJson toJson() const;

    // Same url; the expected response is not compared.
    bool operator==(const ConnectionCheckEndpoint& other) const { return url == other.url; }
};

// The built-in probe, always last in every probe list; one shared object for the whole process.
std::shared_ptr<ConnectionCheckEndpoint> defaultCaptiveEndpoint();

// The service's client configuration: the captive-portal probes in order.
struct ConsumerConfiguration {
    struct Settings {
        // Always ends with defaultCaptiveEndpoint() once decoded.
        std::vector<std::shared_ptr<ConnectionCheckEndpoint>> captiveEndpoints;

        // A missing or bad "captiveEndpoints" (one bad element discards all) gives just the default.
        // Fails only when the value is not an object.
        static std::shared_ptr<Settings> fromJson(const Json& value);
        static std::shared_ptr<Settings> onlyDefault();
        OrderedJson toJson() const;
    };

    std::shared_ptr<Settings> settings;

    // "macos_settings"; when that cannot be read, a settings object holding only the default. Fails only when
    // the value is not an object.
    static std::shared_ptr<ConsumerConfiguration> fromJson(const Json& value);
    static std::shared_ptr<ConsumerConfiguration> onlyDefault();
    OrderedJson toJson() const;
};

}  // namespace hv::api
