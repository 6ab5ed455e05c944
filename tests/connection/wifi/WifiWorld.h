/*
 * In-memory surroundings for testing the hotspot rules without a VPN or a desktop. `WifiWorld`
 * wires real settings, kept in a temp folder, to a controller whose two outlets are recorders: one
 * lists the actions asked for, the other the notifications. A test drives the controller, then
 * reads those lists or the stored rules.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "connection/wifi/HotspotActionController.h"
#include "connection/wifi/UserNotificationCenter.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

namespace hv::test {

// What the rules asked of the application.
struct RecordingRuleTarget : connection::HotspotRuleTarget {
    // Set by the test; the recorded connect and disconnect calls do not change it.
    vpncore::VpnConnectionStatus status = vpncore::VpnConnectionStatus::disconnected;
    std::vector<std::string> calls;
    vpncore::VpnConnectionStatus vpnStatus() const override { return status; }
    void trackHotspotConnectionAttempt() override { calls.push_back("track"); }
    void connectToBestLocation() override { calls.push_back("connect"); }
    void disconnect() override { calls.push_back("disconnect"); }
};

// Notifications kept in memory, for tests that do not need the desktop's service.
struct MemoryNotificationCenter : connection::UserNotificationCenter {
    std::vector<connection::UserNotification> delivered;
    std::vector<std::uint32_t> removed;
    connection::UserNotificationCenterDelegate* delegate = nullptr;
    std::uint32_t nextId = 1;
    // The id is stamped before the copy is stored, so the stored and returned notifications carry
    // the same one: 1, then 2, and so on.
    std::optional<connection::UserNotification> deliver(connection::UserNotification n) override {
        n.deliveredId = nextId++;
        delivered.push_back(n);
        return n;
    }
    // Only the id is noted; `delivered` stays a full history, not a list of what is still shown.
    void removeDeliveredNotification(const connection::UserNotification& n) override {
        removed.push_back(n.deliveredId);
    }
    void removeAllDeliveredNotifications() override {
        for (const auto& n : delivered) removed.push_back(n.deliveredId);
    }
    void setDelegate(connection::UserNotificationCenterDelegate* d) override { delegate = d; }
};

// Preferences in a temp folder, a private notification centre and a virtual-clock main queue.
struct WifiWorld {
    // Declaration order is construction order: the preferences need the folder, the settings need
    // the preferences, centre and loop, and the controller needs the settings and both recorders.
    TempDir dir;
    VirtualRunLoop loop;
    UserDefaults defaults{dir / "preferences.json"};
    NotificationCenter center;
    Settings settings{defaults, center, loop.clock(), &loop.loop()};
    RecordingRuleTarget target;
    MemoryNotificationCenter notifications;
    connection::HotspotActionController controller{{&settings, &notifications, nullptr, &target}};

    // The preference defaults, as registered at start-up ("wifiJoinSecureAction" ignore among them).
    WifiWorld() { settings.registerDefaults(); }

    // The saved rules as JSON text, or empty when nothing is stored under the key.
    std::string storedText() const {
        auto value = defaults.object(connection::HotspotActionController::listKey);
        return value ? value->dump() : "";
    }
};

// One "ssid/security/action;" entry per rule in list order, with the enums as numbers: an open
// "Cafe" set to always disconnect gives "Cafe/0/3;", and no rules give "".
inline std::string rulesText(const std::vector<Hotspot>& hotspots) {
    std::string out;
    for (const auto& h : hotspots)
        out += h.ssid + "/" + std::to_string(static_cast<int>(h.security)) + "/" +
               std::to_string(static_cast<int>(h.action)) + ";";
    return out;
}

}  // namespace hv::test
