/*
 * Resolves what the smart-rules pages use, preferring injected objects to process-wide ones.
 */
#include "ui/settings/SmartRulesServices.h"

#include "analytics/TrackingEvent.h"
#include "api/model/Caches.h"
#include "foundation/CacheLocationResolver.h"
#include "foundation/Settings.h"

namespace hv::ui {

Settings& SmartRulesServices::settingsOrShared() const {
    return settings ? *settings : Settings::shared();
}

LocationResolver& SmartRulesServices::locationsOrShared() const {
    if (locations) return *locations;
    // Made on the first call that needs it and shared by all instances from then on. Its dedicated
    // IPs come from Settings::shared(), whatever `settings` points to.
    static CacheLocationResolver shared(api::Caches::shared(), []() -> const DedicatedIPList& {
        return Settings::shared().dedicatedIPs().dedicatedIPs();
    });
    return shared;
}

void SmartRulesServices::send(analytics::TrackingEvent& event) const {
    if (track)
        track(event);
    else
        event.track();
}

}  // namespace hv::ui
