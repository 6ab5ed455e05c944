#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/AppPorts.h"
#include "ui/main/ScreenFactory.h"
#include "ui/statusbar/Statusbar.h"

namespace hv::app {

// Registers every screen the popover can show (main, account and set-up, unsecured network), and gives the
// account screens the default browser for their web pages.
void registerPopoverScreens();

// Where the shell leaves a message for the next sign-in screen.
std::shared_ptr<LoginScreen> makeLoginScreen();

// What the application's status item is made with: its screens, the detached menu's hooks and the delegate's
// reactions (refer-a-friend visibility, activation).
ui::Statusbar::Options applicationStatusbarOptions(const ui::ScreenContext& context,
                                                   std::function<void(const std::string&)> say);

// The status item of the running application: the tray icon with its popover where a tray host runs, else a
// small window that opens the popover (`say` tells the user so). On a platform that shows no windows at all,
// `say` writes what the status item would show.
std::shared_ptr<Statusbar> makeApplicationStatusbar(const ui::ScreenContext& context,
                                                    std::function<void(const std::string&)> say);

}  // namespace hv::app
