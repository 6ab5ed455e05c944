#pragma once

#include <functional>

#include "platform/Clock.h"

namespace hv {
class Settings;
class NotificationCenter;
class LocationResolver;
namespace api {
class API;
}
namespace app {
class LocationListHandler;
class Statusbar;
}  // namespace app
}  // namespace hv

namespace hv::ui {

class AdvancedRightContainerHandler;

// What the location screens work with; unset members fall back to the process-wide instances where there
// are some (settings, notification centre, location caches, clock).
struct LocationScreenContext {
    app::LocationListHandler* handler = nullptr;
    // Whether a tunnel is up (a double click then asks before switching); none: never.
    std::function<bool()> isConnected;
    api::API* api = nullptr;
    Settings* settings = nullptr;
    NotificationCenter* center = nullptr;
    LocationResolver* locations = nullptr;
    const Clock* clock = nullptr;
    // The detached window's right side, which shows the city and country lists.
    AdvancedRightContainerHandler* container = nullptr;
    // The status item, which keeps its popover open while a question is up over it; none: not kept.
    std::function<app::Statusbar*()> statusbar;
};

}  // namespace hv::ui
