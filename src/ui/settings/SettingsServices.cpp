/*
 * Resolves the optional members of the services: an injected object wins, otherwise the
 * process-wide one is looked up at the time of the call.
 */
#include "ui/settings/SettingsServices.h"

#include "analytics/TrackingEvent.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"

namespace hv::ui {

Settings& SettingsServices::settingsOrShared() const {
    return settings ? *settings : Settings::shared();
}

NotificationCenter& SettingsServices::centerOrDefault() const {
    return center ? *center : NotificationCenter::defaultCenter();
}

LoginItem SettingsServices::loginItemOrCurrent() const {
    return loginItem ? *loginItem : LoginItem::current();
}

// A set `track` receives the event in place of the event's own track().
void SettingsServices::send(analytics::TrackingEvent& event) const {
    if (track)
        track(event);
    else
        event.track();
}

}  // namespace hv::ui
