/*
 * Stores a value in the event map, the people map or both, and erases the key there for none or
 * JSON null alike.
 */
#include "analytics/TrackingPropertyGroup.h"

namespace hv::analytics {

void TrackingPropertyGroup::set(TrackingProperty property, std::optional<nlohmann::json> value, Maps maps) {
    auto put = [&](Properties& properties) {
        if (value && !value->is_null()) {
            properties[property] = *value;
        } else {
            properties.erase(property);
        }
    };
    if (maps != Maps::people) put(eventProperties);
    if (maps != Maps::event) put(peopleProperties);
}

}  // namespace hv::analytics
