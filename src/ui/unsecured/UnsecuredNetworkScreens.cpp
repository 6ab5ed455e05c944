/*
 * Adds one screen recipe to the factory: a lambda that asks the provider for its services when a
 * screen is made, fills the view controller's dependencies and hands back a new controller.
 */
#include "ui/unsecured/UnsecuredNetworkScreens.h"

#include "foundation/Settings.h"
#include "ui/unsecured/RFC1918NetworkDetectionViewController.h"

namespace hv::ui {

void registerUnsecuredNetworkScreens(ScreenFactory& factory,
                                     UnsecuredNetworkScreenServicesProvider services) {
    factory.add("RFC1918NetworkDetection", "RFC1918NetworkDetection",
                [services = std::move(services)](const ScreenContext& context) -> QWidget* {
                    // An empty provider yields a default struct, so shell, reconnect and center
                    // are all null.
                    const auto found = services ? services(context) : UnsecuredNetworkScreenServices{};
                    RFC1918NetworkDetectionViewController::Dependencies deps;
                    deps.settings = context.settings ? context.settings : &Settings::shared();
                    deps.shell = found.shell;
                    deps.reconnect = found.reconnect;
                    deps.center = found.center;
                    return new RFC1918NetworkDetectionViewController(deps);
                });
}

}  // namespace hv::ui
