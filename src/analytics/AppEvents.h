#pragma once

#include "analytics/TrackingEvent.h"

namespace hv::analytics {

// Launch and account events: traffic source, conversion and subscription groups.

// "Client first start", at the end of the first launch; the shell's completion clears "clientFirstStart".
class ClientFirstStartEvent final : public TrackingEvent {
  public:
    explicit ClientFirstStartEvent(Completion completionBlock);
};

// "Application launched", at the end of every later launch.
class ApplicationLaunchedEvent final : public TrackingEvent {
  public:
    ApplicationLaunchedEvent();
};

// "App updated". Stores the bundle's build number ("unknown" without one) under "appVersion".
class AppUpdatedEvent final : public TrackingEvent {
  public:
    AppUpdatedEvent();

    // True when this is not the first start and the stored "appVersion" is set and differs from the
    // bundle's build number; it then records the stored number as TrackingDefaults' updatedFromVersion and
    // stores the build number, so a second call answers false. On a first
    // start, or with nothing stored, it stores the build number and answers false. Without a build number it
    // answers false and writes nothing.
    static bool isAppUpdated();
};

// "Signup", after a successful sign-up.
class SignupEvent final : public TrackingEvent {
  public:
    SignupEvent();
};

}  // namespace hv::analytics
