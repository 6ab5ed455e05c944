#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/BaseClientEvent.h"
#include "analytics/CustomPropertyGroup.h"
#include "analytics/CustomTrackingProperty.h"
#include "analytics/TrackingGroups.h"
#include "analytics/TrackingProperty.h"
#include "platform/Clock.h"

namespace hv::analytics {

// A product-analytics event of the application. Creating one records the facts it reports (in
// TrackingDefaults and the counters); track() refreshes its property groups and sends it two ways: to the
// consented event channel, keyed by display names, and to the attribution sink, keyed by attribution keys.
//
// Events are created and tracked on the main thread: they share the property groups, TrackingDefaults and
// the counters without a lock.
class TrackingEvent : public BaseClientEvent {
  public:
    using Completion = std::function<void(bool)>;
    using Groups = std::vector<std::shared_ptr<TrackingPropertyGroup>>;
    using PropertyKey = std::variant<TrackingProperty, CustomTrackingProperty>;

    const Groups& defaultGroups() const { return defaultGroups_; }
    const Groups& additionalGroups() const { return additionalGroups_; }
    const CustomPropertyGroup& customGroup() const { return customGroup_; }

    // Refreshes the groups, hands the event to both channels, then calls the completion (true) once: it
    // reports the hand-over, not a delivery.
    void track();
    // The environment group, the shared people group, the additional groups in order, then the custom group
    // (emptied and recomputed).
    void updateGroups();
    // Adds every property to `properties` under its display name and submits the event to the event channel.
    void trackTracking();
    // Posts the properties that have an attribution key, under that key, to the attribution sink.
    void trackFeedback();
    // Every property under its attribution key when it has one, else its display name; nothing is sent.
    nlohmann::json allProperties() const;

    // The merge order the three operations above share: each default group's event then people properties,
    // the shared people group's people properties, each additional group's event then people properties, the
    // custom group's event then people properties. A later entry with the same key replaces an earlier one.
    void forEachMergedProperty(const std::function<void(PropertyKey, const nlohmann::json&)>& visit) const;

    // The event's class name without namespace, as logged ("ConnectionAttemptEvent").
    std::string className() const;

  protected:
    TrackingEvent(std::string name, Groups trackingGroups,
                  std::vector<CustomTrackingProperty> customProperties = {}, Completion completionBlock = {});

    // The time events stamp: the main queue's clock (virtual in tests).
    static WallTime now();
    // Adds one to an integer preference (0 when absent).
    static void incrementCounter(const char* key);

  private:
    Groups defaultGroups_;
    Groups additionalGroups_;
    CustomPropertyGroup customGroup_;
    Completion completionBlock_;
};

}  // namespace hv::analytics
