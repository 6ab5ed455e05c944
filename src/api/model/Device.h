#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/core/Date.h"
#include "api/core/JsonReading.h"

namespace hv::api {

// The client platform of a signed-in installation, from the consumer's "device_type".
enum class DeviceType : int { mac = 0, ios = 1, windows = 2, android = 3, other = 4 };

// "mac", "ios", "win", "android" exactly; anything else is other.
DeviceType deviceTypeFrom(std::string_view text);

// One access token the account has issued: one signed-in installation of any client.
struct Device {
    std::int64_t id = 0;
    bool cached = false;  // not coded
    std::string token;
    std::optional<std::string> name;  // the consumer's name
    DeviceType type = DeviceType::other;
    std::optional<std::string> deviceName;
    std::optional<Date> created;

    // "id" must be a JSON string holding a decimal integer (else IntParsingFailed; a number fails as not
    // text); "token" and "consumer"."device_type" are required.
    static Device fromJson(const Json& value);
};

}  // namespace hv::api
