/*
 * Defines the launch and account events, which differ in event name and custom properties and
 * share one set of property groups. Update detection keeps its state in the user defaults:
 * isAppUpdated() compares the stored build number with the bundle's and moves it forward. Ask it
 * before making an AppUpdatedEvent, whose constructor also stores the current number and would
 * hide the change.
 */
#include "analytics/AppEvents.h"

#include "analytics/TrackingDefaults.h"
#include "analytics/TrackingKeys.h"
#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"

namespace hv::analytics {
namespace {

TrackingEvent::Groups launchGroups() {
    const auto groups = TrackingGroups::shared();
    return {groups->trafficSource, groups->conversion, groups->subscription};
}

}  // namespace

ClientFirstStartEvent::ClientFirstStartEvent(Completion completionBlock)
    : TrackingEvent("Client first start", launchGroups(), {}, std::move(completionBlock)) {}

ApplicationLaunchedEvent::ApplicationLaunchedEvent()
    : TrackingEvent("Application launched", launchGroups()) {}

AppUpdatedEvent::AppUpdatedEvent() : TrackingEvent("App updated", launchGroups()) {
    const auto& build = BundleInfo::main().build;
    UserDefaults::standard().set(TrackingKeys::appVersion, build.empty() ? "unknown" : build);
}

bool AppUpdatedEvent::isAppUpdated() {
    const auto& build = BundleInfo::main().build;
    if (build.empty()) return false;
    auto& defaults = UserDefaults::standard();
    const auto stored = defaults.string(TrackingKeys::appVersion).value_or("");
    // A flag that was never written reads as not the first start, so the stored number then
    // decides.
    const bool firstStart = defaults.boolean(TrackingKeys::clientFirstStart).value_or(false);
    if (!firstStart && !stored.empty()) {
        if (stored == build) return false;
        // Must run before the new number overwrites the old one. With "41" stored and build "42",
        // updatedFromVersion becomes "41", "42" is stored and the answer is true.
        TrackingDefaults::shared().updatedFromVersion = stored;
        defaults.set(TrackingKeys::appVersion, build);
        return true;
    }
    defaults.set(TrackingKeys::appVersion, build);
    return false;
}

SignupEvent::SignupEvent()
    : TrackingEvent(
          "Signup", launchGroups(),
          {CustomTrackingProperty::signupFailedAttempts, CustomTrackingProperty::termsOfServiceAccepted,
           CustomTrackingProperty::termsOfServiceTimestamp, CustomTrackingProperty::cookiePolicyAccepted,
           CustomTrackingProperty::cookiePolicyTimestamp, CustomTrackingProperty::privacyPolicyAccepted,
           CustomTrackingProperty::privacyPolicyTimestamp}) {}

}  // namespace hv::analytics
