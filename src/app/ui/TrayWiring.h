#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/AppPorts.h"
#include "ui/main/ScreenFactory.h"

namespace hv::app {

// Registers every screen the popover can show (main, account and set-up, unsecured network).
void registerPopoverScreens();

// The status item of the running application: the tray icon with its popover where a tray host runs. `say`
// writes a line for the user when the status item has to fall back to text.
std::shared_ptr<Statusbar> makeApplicationStatusbar(const ui::ScreenContext& context,
                                                    std::function<void(const std::string&)> say);

}  // namespace hv::app
