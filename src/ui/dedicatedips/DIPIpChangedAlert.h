#pragma once

#include <QMessageBox>
#include <functional>

#include "foundation/DedicatedIPsService.h"

namespace hv::app {
class Statusbar;
}

namespace hv::ui {

// "Dedicated IP changed": tells the user the new address of one of their dedicated IPs. Shown as a sheet on
// the active window, keeping the popover open while it is on the popover; without an active window it comes
// up application-modal on a later turn of the event loop. It deletes itself when closed.
class DIPIpChangedAlert : public QMessageBox {
    Q_OBJECT
  public:
    explicit DIPIpChangedAlert(const DipIpChange& ipChange);

    // `statusbar` gives the status item whose popover must stay open under the sheet (none: nothing kept
    // open).
    void show(const std::function<app::Statusbar*()>& statusbar);
};

}  // namespace hv::ui
