#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/CustomTrackingProperty.h"

namespace hv::analytics {

// The current value of one custom property and whether it also describes the user (people properties).
struct CustomPropertyValue {
    std::optional<nlohmann::json> value;  // none: the property is left out
    bool includePeople = false;
};

// Computes custom property values from the run's tracking facts, the settings and the counters.
class CustomPropertyValueSource {
  public:
    virtual ~CustomPropertyValueSource() = default;
    virtual CustomPropertyValue value(CustomTrackingProperty property) const = 0;

    // The values computed from the run's tracking facts (TrackingCustomPropertyValues) unless another source
    // was set; setShared(nullptr) brings them back.
    static std::shared_ptr<CustomPropertyValueSource> shared();
    static void setShared(std::shared_ptr<CustomPropertyValueSource> source);
};

// The properties of one event that only it carries. Empty until the event is sent; every send empties the
// maps and recomputes each tracked property in list order.
class CustomPropertyGroup {
  public:
    using Properties = std::map<CustomTrackingProperty, nlohmann::json>;

    explicit CustomPropertyGroup(std::vector<CustomTrackingProperty> trackedProperties)
        : trackedProperties_(std::move(trackedProperties)) {}

    Properties eventProperties;
    Properties peopleProperties;

    const std::vector<CustomTrackingProperty>& trackedProperties() const { return trackedProperties_; }

    void update();
    void update(CustomTrackingProperty property);
    // Stores the value in peopleProperties when includePeople is set, then in eventProperties; none (or
    // null) removes the key.
    void setValue(const std::optional<nlohmann::json>& value, CustomTrackingProperty property,
                  bool includePeople);

  private:
    std::vector<CustomTrackingProperty> trackedProperties_;
};

}  // namespace hv::analytics
