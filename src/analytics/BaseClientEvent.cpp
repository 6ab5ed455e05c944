/*
 * Turns an event into the JSON object that is queued, working on a copy so the event's own
 * properties stay unchanged.
 */
#include "analytics/BaseClientEvent.h"

#include "platform/BundleInfo.h"

namespace hv::analytics {

nlohmann::json BaseClientEvent::dictionary() const {
    nlohmann::json props = properties.is_object() ? properties : nlohmann::json::object();
    const auto& identifier = BundleInfo::main().identifier;
    if (identifier.empty()) {
        props.erase("$app_bundle_identifier");
    } else {
        props["$app_bundle_identifier"] = identifier;
    }
    // Written after the copy, so these members replace properties of the same names.
    props["token"] = token;
    props["country"] = country;
    return {{"event", event}, {"properties", std::move(props)}};
}

}  // namespace hv::analytics
