/*
 * Fills an event's custom properties from a replaceable, process-wide value source. A full update
 * empties both maps, asks the source for each tracked property in turn and stores the answers
 * through setValue().
 */
#include "analytics/CustomPropertyGroup.h"

#include <mutex>

#include "analytics/TrackingPropertyGroups.h"

namespace hv::analytics {
namespace {

// Guards sourceSlot(), which must be touched only while this is held.
std::mutex& sourceMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<CustomPropertyValueSource>& sourceSlot() {
    static std::shared_ptr<CustomPropertyValueSource> source;
    return source;
}

}  // namespace

std::shared_ptr<CustomPropertyValueSource> CustomPropertyValueSource::shared() {
    std::lock_guard lock(sourceMutex());
    // Runs under a non-recursive lock, so constructing the default source must not call shared()
    // or setShared().
    if (!sourceSlot()) sourceSlot() = std::make_shared<TrackingCustomPropertyValues>();
    return sourceSlot();
}

void CustomPropertyValueSource::setShared(std::shared_ptr<CustomPropertyValueSource> source) {
    std::lock_guard lock(sourceMutex());
    sourceSlot() = std::move(source);
}

void CustomPropertyGroup::update() {
    // Clearing first removes people values whose property no longer describes the user.
    eventProperties.clear();
    peopleProperties.clear();
    for (const auto property : trackedProperties_) update(property);
}

void CustomPropertyGroup::update(CustomTrackingProperty property) {
    const auto source = CustomPropertyValueSource::shared();
    const CustomPropertyValue computed = source ? source->value(property) : CustomPropertyValue{};
    setValue(computed.value, property, computed.includePeople);
}

void CustomPropertyGroup::setValue(const std::optional<nlohmann::json>& value,
                                   CustomTrackingProperty property, bool includePeople) {
    auto put = [&](Properties& properties) {
        // JSON null counts as no value, so an update of one property also removes its old entry.
        if (value && !value->is_null()) {
            properties[property] = *value;
        } else {
            properties.erase(property);
        }
    };
    if (includePeople) put(peopleProperties);
    put(eventProperties);
}

}  // namespace hv::analytics
