#pragma once

#include <functional>
#include <string>

#include "shell/AppPorts.h"

namespace hv::app {

// The menu-bar object of a run without a tray (headless, or until the tray lands): it says what the tray
// would show, one line each, to a sink (standard output in the application).
class ConsoleStatusbar : public Statusbar {
  public:
    explicit ConsoleStatusbar(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}

    bool canShowPopover() const override { return canShowPopover_; }
    void setCanShowPopover(bool value) override { canShowPopover_ = value; }
    void setStatusButtonEnabled(bool) override {}
    void setStatusIconState(connection::StatusIconState state) override;
    void showPopover() override { sink_("Popover shown"); }
    void openClient() override { showPopover(); }
    bool isDetachedWindowOpen() const override { return false; }
    void showPreferences(int tab) override { sink_("Preferences shown, tab " + std::to_string(tab)); }
    void addKeepOpenRequester(const void*) override {}
    void removeKeepOpenRequester(const void*) override {}

  private:
    std::function<void(const std::string&)> sink_;
    bool canShowPopover_ = false;
};

}  // namespace hv::app
