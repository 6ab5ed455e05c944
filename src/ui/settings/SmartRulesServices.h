#pragma once

#include <functional>

#include "ui/settings/SettingsServices.h"

namespace hv {
class LocationResolver;
namespace app {
class AppDelegate;
}
}  // namespace hv

namespace hv::ui {

// What the smart-rules pages reach of the application. They only read and write preferences: the
// application delegate carries out the start-up rules, the Wi-Fi watcher the Wi-Fi rules.
struct SmartRulesServices {
    Settings* settings = nullptr;  // Settings::shared() when null
    // Stored location keys to locations; the API's location caches and the stored dedicated IPs when null.
    LocationResolver* locations = nullptr;
    // Signs out when the stored token has gone, and opens the country list for "Add new favorite"; none:
    // neither happens.
    app::AppDelegate* delegate = nullptr;
    PlatformGeneration generation = PlatformGeneration::current;
    // Sends an analytics event (none: TrackingEvent::track()).
    std::function<void(analytics::TrackingEvent& event)> track;

    Settings& settingsOrShared() const;
    LocationResolver& locationsOrShared() const;
    void send(analytics::TrackingEvent& event) const;
};

}  // namespace hv::ui
