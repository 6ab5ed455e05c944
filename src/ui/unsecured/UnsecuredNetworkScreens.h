#pragma once

#include "ui/main/ScreenFactory.h"

namespace hv::ui {

// Registers the unsecured-local-network warning screen.
void registerUnsecuredNetworkScreens(ScreenFactory& factory);

}  // namespace hv::ui
