#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "analytics/CustomPropertyGroup.h"
#include "analytics/TrackingGroups.h"
#include "analytics/TrackingPropertyGroup.h"
#include "platform/Clock.h"

namespace hv::analytics {

// The six shared groups. Each update() recomputes its keys from TrackingSources, TrackingDefaults and the
// preferences; keys a refresh does not write keep their earlier values. Main thread only.

class EnvironmentPropertyGroup final : public TrackingPropertyGroup {
  public:
    void update() override;
    // "UTC+2", "UTC+0", "UTC-5", "UTC+5:30", "UTC-3:30"; a 45-minute offset loses its minutes ("UTC+5").
    static std::string timeZoneText(std::int64_t secondsFromGmt);
};

class TrafficSourcePropertyGroup final : public TrackingPropertyGroup {
  public:
    void update() override;
};

// Also copies a conversion point into the attribution reply's missing initial conversion point, so it is
// reported from the next refresh on.
class ConversionPropertyGroup final : public TrackingPropertyGroup {
  public:
    void update() override;
};

// Without a signed-in user the plan keys leave the people properties only.
class SubscriptionPropertyGroup final : public TrackingPropertyGroup {
  public:
    void update() override;
};

class ConnectionPropertyGroup final : public TrackingPropertyGroup {
  public:
    void update() override;
};

class PeoplePropertyGroup final : public TrackingPropertyGroup {
  public:
    void update() override;
};

// The computed groups, in the order environment, traffic source, conversion, subscription, connection,
// people; the application installs them with TrackingGroups::setShared().
std::shared_ptr<TrackingGroups> makeTrackingGroups();

// The custom properties' values; installed with CustomPropertyValueSource::setShared().
class TrackingCustomPropertyValues final : public CustomPropertyValueSource {
  public:
    CustomPropertyValue value(CustomTrackingProperty property) const override;
    // Whole seconds from `from` to `to`, halves away from zero; -1 when either is absent.
    static std::int64_t secondsBetween(const std::optional<WallTime>& from,
                                       const std::optional<WallTime>& to);
};

}  // namespace hv::analytics
