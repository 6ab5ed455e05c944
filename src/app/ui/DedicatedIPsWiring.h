#pragma once

#include <functional>

#include "shell/AppPorts.h"

namespace hv {
class DedicatedIPs;
}

namespace hv::app {

// The store's address changes come up as "Dedicated IP changed" alerts; `statusbar` gives the status item
// whose popover stays open under an alert shown on it.
void installDedicatedIPAlerts(DedicatedIPs& store, std::function<Statusbar*()> statusbar);

}  // namespace hv::app
