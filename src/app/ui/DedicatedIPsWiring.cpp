/*
 * Hooks the dedicated IP store to the user interface: each address change it reports creates and
 * shows one alert.
 */
#include "app/ui/DedicatedIPsWiring.h"

#include "foundation/DedicatedIPs.h"
#include "ui/dedicatedips/DIPIpChangedAlert.h"

namespace hv::app {

void installDedicatedIPAlerts(DedicatedIPs& store, std::function<Statusbar*()> statusbar) {
    store.setAlertPresenter([statusbar = std::move(statusbar)](const DipIpChange& change) {
        (new ui::DIPIpChangedAlert(change))->show(statusbar);
    });
}

}  // namespace hv::app
