/*
 * Stands in for the application's status item and keeps what it was told in public fields that a
 * test can read directly. Simple switches keep the last value, repeated requests are counted or
 * appended in call order, and no window is ever opened. There is no locking, so calls and checks
 * belong on one thread.
 */
#pragma once

#include <set>
#include <string>
#include <vector>

#include "shell/AppPorts.h"

namespace hv::test {

// The status item as a record of what was asked of it. Keep-open requesters count once each, as the real one
// counts them.
class RecordingStatusbar : public app::Statusbar {
  public:
    explicit RecordingStatusbar(bool canShow = false) : canShow(canShow) {}

    bool canShowPopover() const override { return canShow; }
    void setCanShowPopover(bool value) override { canShow = value; }
    void setStatusButtonEnabled(bool enabled) override { buttonEnabled = enabled; }
    void setStatusIconState(connection::StatusIconState state) override { icons.push_back(state); }
    void showPopover() override { ++popovers; }
    void openClient() override { ++openClients; }
    bool isDetachedWindowOpen() const override { return detached; }
    void toggleDetachedWindow() override { detached = !detached; }
    // Records the item only; `detached` changes through toggleDetachedWindow() alone.
    void showInDetachedWindow(const std::string& item) override { detachedItems.push_back(item); }
    void showPreferences(int tab) override { preferences.push_back(tab); }
    void addKeepOpenRequester(const void* requester) override { keepOpen.insert(requester); }
    void removeKeepOpenRequester(const void* requester) override { keepOpen.erase(requester); }

    bool canShow = false, buttonEnabled = false, detached = false;
    int popovers = 0, openClients = 0;
    std::vector<int> preferences;
    std::vector<connection::StatusIconState> icons;
    std::vector<std::string> detachedItems;
    // Adding the same pointer twice leaves one entry, so a single removal clears it.
    std::set<const void*> keepOpen;
};

}  // namespace hv::test
