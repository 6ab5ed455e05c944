/*
 * Builds a Status from a parsed document, or passes the raw text to readStatus, where an empty
 * result sends the caller to fromJson.
 */
#include "api/model/Status.h"

#include "api/model/StatusReader.h"

namespace hv::api {

Status Status::fromJson(const Json& value) {
    const Json& object = json::object(value, "Status");
    Status status;
    status.ip = json::requiredString(object, "realip");
    status.minVersion = MinVersion::fromJson(json::required(object, "required_client_versions"));
    status.statusUpdateInterval = decodeLenientNumber(object, "status_update_interval").value_or(1200);
    // Set first, so that an absent or non-object "consumer_configuration" keeps the default
    // instead of failing the decode.
    status.consumerConfiguration = ConsumerConfiguration::onlyDefault();
    if (const Json* configuration = json::find(object, "consumer_configuration");
        configuration && configuration->is_object()) {
        status.consumerConfiguration = ConsumerConfiguration::fromJson(*configuration);
    }
    if (const Json* location = json::find(object, "location"))
        status.location = UserLocation::fromJson(*location);
    return status;
}

std::optional<Status> Status::read(std::string_view bytes, KeyStrategy keys) {
    // readStatus compares key names exactly as they stand in the text.
    if (keys != KeyStrategy::exact) return std::nullopt;
    return readStatus(bytes);
}

}  // namespace hv::api
