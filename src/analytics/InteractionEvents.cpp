/*
 * Builds the click, feature and consent events. Each constructor passes a name, groups and one
 * custom property to TrackingEvent, then puts its argument into the shared TrackingDefaults, so
 * the latest constructed event decides the value held there.
 */
#include "analytics/InteractionEvents.h"

#include "analytics/TrackingDefaults.h"

namespace hv::analytics {
namespace {

// The groups are read anew for each event, and their order in the list is deliberate.
TrackingEvent::Groups subscriptionThenConversion() {
    const auto groups = TrackingGroups::shared();
    return {groups->subscription, groups->conversion};
}

TrackingEvent::Groups consentGroups() {
    const auto groups = TrackingGroups::shared();
    return {groups->trafficSource, groups->subscription};
}

}  // namespace

ObjectClickedEvent::ObjectClickedEvent(ObjectClickedSource source)
    : TrackingEvent("Object clicked", subscriptionThenConversion(), {CustomTrackingProperty::clickSource}) {
    // The base constructor has already finished, so it ran with the previous source still in the
    // defaults.
    TrackingDefaults::shared().clickSource = source;
}

FeatureActivatedEvent::FeatureActivatedEvent(TrackingFeature feature)
    : TrackingEvent("Feature activated", subscriptionThenConversion(), {CustomTrackingProperty::feature}) {
    TrackingDefaults::shared().featureToggled = feature;
}

FeatureDeactivatedEvent::FeatureDeactivatedEvent(TrackingFeature feature)
    : TrackingEvent("Feature deactivated", subscriptionThenConversion(), {CustomTrackingProperty::feature}) {
    // Shares its slot with FeatureActivatedEvent; only the event name tells switching on from
    // switching off.
    TrackingDefaults::shared().featureToggled = feature;
}

InitialTrackingConsentEvent::InitialTrackingConsentEvent(bool consent)
    : TrackingEvent("Initial tracking consent", consentGroups(), {CustomTrackingProperty::trackingConsent}) {
    TrackingDefaults::shared().trackingConsent = consent;
}

TrackingConsentChangedEvent::TrackingConsentChangedEvent(bool consent)
    : TrackingEvent("Tracking consent changed", consentGroups(), {CustomTrackingProperty::trackingConsent}) {
    TrackingDefaults::shared().trackingConsent = consent;
}

}  // namespace hv::analytics
