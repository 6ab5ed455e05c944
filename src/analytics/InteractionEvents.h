#pragma once

#include "analytics/TrackingEvent.h"
#include "analytics/TrackingPayload.h"

namespace hv::analytics {

// Clicks, feature switches and consent. Note the group order of the first three: subscription, then
// conversion.

// "Object clicked".
class ObjectClickedEvent final : public TrackingEvent {
  public:
    explicit ObjectClickedEvent(ObjectClickedSource source);
};

// "Feature activated".
class FeatureActivatedEvent final : public TrackingEvent {
  public:
    explicit FeatureActivatedEvent(TrackingFeature feature);
};

// "Feature deactivated".
class FeatureDeactivatedEvent final : public TrackingEvent {
  public:
    explicit FeatureDeactivatedEvent(TrackingFeature feature);
};

// "Initial tracking consent", from the privacy consent screen.
class InitialTrackingConsentEvent final : public TrackingEvent {
  public:
    explicit InitialTrackingConsentEvent(bool consent);
};

// "Tracking consent changed", from the settings.
class TrackingConsentChangedEvent final : public TrackingEvent {
  public:
    explicit TrackingConsentChangedEvent(bool consent);
};

}  // namespace hv::analytics
