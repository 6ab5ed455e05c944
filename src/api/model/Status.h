#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/model/ClientVersion.h"
#include "api/model/ConsumerConfiguration.h"
#include "api/model/UserLocation.h"

namespace hv::api {

// The service status answer (exact keys).
struct Status {
    std::int64_t id = 0;
    bool cached = false;
    std::string ip;  // "realip"
    MinVersion minVersion;
    double statusUpdateInterval = 1200;  // seconds, used as the service gives it
    std::shared_ptr<ConsumerConfiguration> consumerConfiguration;
    std::optional<UserLocation> location;

    // Fails when not an object, when "realip" is not text, when "required_client_versions"."mac_8" is not
    // text, or when "location" is present and not a whole location. Everything else falls back.
    static Status fromJson(const Json& value);
    // The answer read without a document when it has the usual shape (readStatus), exact keys only;
    // decodeAnswer() takes it before the general way.
    static std::optional<Status> read(std::string_view bytes, KeyStrategy keys);
};

}  // namespace hv::api
