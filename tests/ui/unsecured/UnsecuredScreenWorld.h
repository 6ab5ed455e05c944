/*
 * Builds everything the unsecured-network screen needs and records what the screen does to it. A
 * test makes the screen through the factory and presses or calls something; the effects then show
 * up in the preferences, in the shell's calls and in the reconnect target's calls. Disconnecting
 * is only recorded, so a test has to report the new status itself before the reconnect manager
 * goes on to connect. The screen and the manager use pointers into the world, so the world must
 * outlive them.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "connection/unsecured/RFC19189ReConnectManager.h"
#include "connection/unsecured/RFC1918NetworkNotification.h"
#include "foundation/AppNotificationName.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"
#include "ui/main/ScreenFactory.h"
#include "ui/unsecured/RFC1918NetworkDetectionViewController.h"
#include "ui/unsecured/UnsecuredNetworkScreens.h"

namespace hv::test {

// The application's side of the warning, recorded.
struct RecordingShell : connection::UnsecuredNetworkShell {
    // Starts raised, so a test can tell that the screen lowered it.
    bool flagged = true;
    std::vector<std::string> calls;
    std::function<void()> onUpdateMainView;
    void setVulnerableNetworkDetected(bool detected) override { flagged = detected; }
    // The icon is already asking for attention, as it would while the warning is up.
    std::optional<connection::StatusIconState> statusIconState() const override {
        return connection::StatusIconState::userAttentionNeeded;
    }
    // Recorded without the state, so a test can see that the icon was set but not to what.
    void setStatusIconState(connection::StatusIconState) override { calls.push_back("icon"); }
    bool isDetachedWindowOpen() const override { return false; }
    bool isPopoverShown() const override { return true; }
    void showPreferences(int tab) override { calls.push_back("preferences " + std::to_string(tab)); }
    void updateMainView() override {
        calls.push_back("updateView");
        // Runs after the call was recorded, so the record is complete even if the hook destroys
        // the screen.
        if (onUpdateMainView) onUpdateMainView();
    }
};

// The connection the fix disconnects and connects again.
struct RecordingReconnectTarget : connection::ReconnectTarget {
    // Connected from the start, so the fix has something to disconnect.
    vpncore::VpnConnectionStatus status = vpncore::VpnConnectionStatus::connected;
    std::vector<std::string> calls;
    vpncore::VpnConnectionStatus vpnStatus() const override { return status; }
    // The status stays as it was. It changes only when the test calls statusDidChange.
    void disconnect() override { calls.push_back("disconnect"); }
    void connectToSelectedLocation(vpncore::VPNProtocol protocol) override {
        calls.push_back("connect " + std::string(vpncore::rawValue(protocol)));
    }
    // The sender the status notifications must carry. statusDidChange posts with the same address,
    // so an observer that filters by sender gets them.
    const void* statusPoster() const override { return this; }
};

// Preferences in a temp folder, a private centre and a virtual-clock main queue, with the screen registered
// in a factory of its own.
struct UnsecuredScreenWorld {
    // Members are built in this order and destroyed in reverse, and the later ones hold references
    // to the earlier ones. Moving one above something it uses would break that.
    TempDir dir;
    VirtualRunLoop loop;
    UserDefaults defaults{dir / "preferences.json"};
    NotificationCenter center;
    Settings settings{defaults, center, loop.clock(), &loop.loop()};
    RecordingShell shell;
    RecordingReconnectTarget target;
    connection::RFC19189ReConnectManager reconnect{{&target, &settings, &center, &loop.loop()}};
    ui::ScreenFactory factory;

    UnsecuredScreenWorld() {
        // The services are looked up when a screen is made, not now, and they point at this
        // object's own members.
        ui::registerUnsecuredNetworkScreens(factory, [this](const ui::ScreenContext&) {
            return ui::UnsecuredNetworkScreenServices{&shell, &reconnect, &center};
        });
    }

    // As the router makes it: by its key, then through the class it checks for.
    std::unique_ptr<ui::RFC1918NetworkDetectionViewController> make() {
        ui::ScreenContext context;
        context.settings = &settings;
        QWidget* widget = factory.make("RFC1918NetworkDetection", "RFC1918NetworkDetection", context);
        auto* screen = qobject_cast<ui::RFC1918NetworkDetectionViewController*>(widget);
        // A widget of the wrong class is deleted here, because the returned pointer will be empty
        // and nobody else would own it. If the factory made nothing, the delete does nothing.
        if (!screen) delete widget;
        return std::unique_ptr<ui::RFC1918NetworkDetectionViewController>(screen);
    }

    void statusDidChange(vpncore::VpnConnectionStatus status) {
        // The status is set before the post, so an observer that asks the target during the
        // notification reads the new value.
        target.status = status;
        center.post(std::string(rawValue(AppNotificationName::vpnStatusDidChange)), &target);
    }
};

}  // namespace hv::test
