#pragma once

#include <functional>

#include "ui/main/ScreenFactory.h"

namespace hv {
class NotificationCenter;
}
namespace hv::connection {
class RFC19189ReConnectManager;
class UnsecuredNetworkShell;
}  // namespace hv::connection

namespace hv::ui {

// What the unsecured-local-network screen works with beyond the screen context: the application's side of the
// warning (its flag, the settings window, the router's re-run) and the reconnection its fix starts. Missing
// members leave those steps out.
struct UnsecuredNetworkScreenServices {
    connection::UnsecuredNetworkShell* shell = nullptr;
    connection::RFC19189ReConnectManager* reconnect = nullptr;
    NotificationCenter* center = nullptr;  // none: the default centre
};

// Looked up each time a screen is made, so the application may make its services after registering.
using UnsecuredNetworkScreenServicesProvider =
    std::function<UnsecuredNetworkScreenServices(const ScreenContext&)>;

// Registers the unsecured-local-network warning screen ("RFC1918NetworkDetection"/"RFC1918NetworkDetection").
// Its settings are the context's, else the shared settings.
void registerUnsecuredNetworkScreens(ScreenFactory& factory,
                                     UnsecuredNetworkScreenServicesProvider services = {});

}  // namespace hv::ui
