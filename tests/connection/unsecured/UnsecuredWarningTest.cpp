// The unsecured-network warning: who is warned by protocol and settings, what a safe verdict undoes, the
// screen's fix and the reconnection it starts.
#include <gtest/gtest.h>

#include "analytics/DefaultExperiments.h"
#include "connection/unsecured/RFC19189ReConnectManager.h"
#include "connection/unsecured/RFC1918NetworkDetectionModel.h"
#include "connection/unsecured/RFC1918NetworkNotification.h"
#include "foundation/AppNotificationName.h"
#include "foundation/Settings.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using connection::RFC1918NetworkDetector;
using connection::StatusIconState;
using vpncore::VpnConnectionStatus;
using vpncore::VPNProtocol;

// Stands in for the user interface. It keeps the last value of each setter and logs calls that
// have no state of their own, so a test reads results from plain fields. The icon is shared: the
// code under test sets it through the interface and tests set it directly, as a connection change
// would.
struct FakeShell : connection::UnsecuredNetworkShell {
    bool flagged = false;
    // False makes statusIconState() return nullopt, which is different from an icon in the normal
    // state.
    bool hasStatusItem = true;
    StatusIconState icon = StatusIconState::normal;
    bool detachedOpen = false;
    bool popoverShown = false;
    // One log serves showPreferences and updateMainView, so a comparison checks their order as
    // well as their number.
    std::vector<std::string> calls;
    void setVulnerableNetworkDetected(bool d) override { flagged = d; }
    std::optional<StatusIconState> statusIconState() const override {
        return hasStatusItem ? std::optional(icon) : std::nullopt;
    }
    void setStatusIconState(StatusIconState s) override { icon = s; }
    bool isDetachedWindowOpen() const override { return detachedOpen; }
    bool isPopoverShown() const override { return popoverShown; }
    void showPreferences(int tab) override { calls.push_back("preferences " + std::to_string(tab)); }
    void updateMainView() override { calls.push_back("updateView"); }
};

// Keeps every delivered notification and, separately, the ids of those withdrawn. Nothing is
// erased from delivered on removal, so a test can still inspect a warning after a safe verdict
// took it back.
struct FakeNotifications : connection::UserNotificationCenter {
    std::vector<connection::UserNotification> delivered;
    std::vector<std::uint32_t> removed;
    std::optional<connection::UserNotification> deliver(connection::UserNotification n) override {
        // The id is taken before the push, so the first notification gets 0 + 1 = 1 and the next
        // 2. The returned copy carries it, and removal is recorded by that id.
        n.deliveredId = static_cast<std::uint32_t>(delivered.size() + 1);
        delivered.push_back(n);
        return n;
    }
    void removeDeliveredNotification(const connection::UserNotification& n) override {
        removed.push_back(n.deliveredId);
    }
    void removeAllDeliveredNotifications() override {}
    void setDelegate(connection::UserNotificationCenterDelegate*) override {}
};

// Logs disconnect and connect requests without changing status. A disconnect therefore never
// completes by itself: the test must report the outcome through World::statusDidChange, which lets
// it look at the manager while it waits.
struct FakeReconnectTarget : connection::ReconnectTarget {
    VpnConnectionStatus status = VpnConnectionStatus::connected;
    std::vector<std::string> calls;
    VpnConnectionStatus vpnStatus() const override { return status; }
    void disconnect() override { calls.push_back("disconnect"); }
    void connectToSelectedLocation(VPNProtocol protocol) override {
        calls.push_back("connect " + std::string(vpncore::rawValue(protocol)));
    }
    // The address that marks a status change as coming from this target. World::statusDidChange
    // posts with the same address by default.
    const void* statusPoster() const override { return this; }
};

// Everything one scenario needs, wired through a private notification center and a virtual clock.
// Member order matters: settings is built from defaults, center and loop, and warning and
// reconnect take pointers to members above them, so they must be built after those and destroyed
// before them.
struct World {
    test::TempDir dir;
    test::VirtualRunLoop loop;
    UserDefaults defaults{dir / "preferences.json"};
    NotificationCenter center;
    Settings settings{defaults, center, loop.clock(), &loop.loop()};
    // Built with a null first argument and a callback that does nothing. Tests choose the
    // experiment directly with setCustomLeakProtectionNotifications.
    std::shared_ptr<analytics::DefaultExperiments> experiments =
        std::make_shared<analytics::DefaultExperiments>(nullptr, [] {});
    FakeShell shell;
    FakeNotifications notifications;
    // The lambda captures this and the other dependencies are addresses of members, so a World has
    // to stay where it was built. Experiments are fetched through the lambda when asked for, which
    // lets a test change the flag after construction.
    connection::RFC1918NetworkNotification warning{
        {&settings, &center, &notifications, &shell, [this] { return experiments; }}};
    FakeReconnectTarget target;
    connection::RFC19189ReConnectManager reconnect{{&target, &settings, &center, &loop.loop()}};

    // Plays the detector: posts its verdict with the SSID and protocol as payload, without
    // examining a network. Callers check the effects straight afterwards without running the loop,
    // so they rely on observers being called during the post.
    void verdict(bool unsafe, VPNProtocol protocol, const std::string& ssid = "Cafe") {
        center.post(unsafe ? RFC1918NetworkDetector::nonRFC1918NetworkDetected
                           : RFC1918NetworkDetector::rfc1918ComplaintNetworkDetected,
                    nullptr,
                    {{RFC1918NetworkDetector::payloadKey,
                      RFC1918NetworkDetector::RFC1918NetworkNotificationPayload{ssid, protocol}}});
    }
    // Posted by the connection manager, or by another object (the application delegate).
    void statusDidChange(VpnConnectionStatus status, const void* poster = nullptr) {
        // The status is stored before the post because the notification carries none: an observer
        // has to ask vpnStatus(), and must find the new value there.
        target.status = status;
        center.post(std::string(rawValue(AppNotificationName::vpnStatusDidChange)),
                    poster ? poster : &target);
    }
};

// WireGuard is flagged whatever the settings, IKEv2 and auto only with both leak protection and
// local network access on, OpenVPN in neither form. An open popover or a disabled experiment holds
// back the notification alone; the shell is still flagged and the icon still changes.
TEST(UnsecuredWarning, DecisionByProtocolAndSettings) {
    struct Row {
        const char* name;
        VPNProtocol protocol;
        // With nullopt the setting is never written, so the row also tests its default. An unset
        // leakProtection gives IKEv2 no warning, just as an unset local access makes no difference
        // to WireGuard.
        std::optional<bool> leakProtection, localAccess;
        bool popoverShown, notificationsFlag;
        const char* warned;  // title of the warning delivered, "" for none
        bool flagged;
    };
    // The first two rows differ only in the popover: both flag the network, but only the closed
    // popover yields a title. WireGuard's title leaves out the SSID, unlike the one for IKEv2 and
    // auto.
    const std::vector<Row> rows = {
        {"IKEv2 exposed, popover open", VPNProtocol::ikev2, true, true, true, true, "", true},
        {"IKEv2 exposed, popover closed", VPNProtocol::ikev2, true, true, false, true,
         "Unsecured Wi-Fi: Cafe", true},
        {"Auto exposed", VPNProtocol::auto_, true, true, false, true, "Unsecured Wi-Fi: Cafe", true},
        {"IKEv2 without leak protection", VPNProtocol::ikev2, std::nullopt, true, false, true, "", false},
        {"IKEv2 without local access", VPNProtocol::ikev2, true, false, false, true, "", false},
        {"WireGuard always", VPNProtocol::wireguard, false, std::nullopt, false, true,
         "Unsecured Wi-Fi detected", true},
        {"notifications flag off", VPNProtocol::wireguard, false, false, false, false, "", true},
        {"OpenVPN never", VPNProtocol::openvpn, true, true, false, true, "", false},
        {"OpenVPN TCP never", VPNProtocol::openvpn_tcp, true, true, false, true, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new World for each row, so no stored setting, delivered warning or remembered icon
        // carries over to the next.
        World world;
        if (row.leakProtection) world.defaults.set("leakProtection", *row.leakProtection);
        if (row.localAccess) world.defaults.set("allowLocalNetworkAccess", *row.localAccess);
        world.shell.popoverShown = row.popoverShown;
        world.experiments->setCustomLeakProtectionNotifications({row.notificationsFlag});
        // Starting from error rather than normal tells an untouched icon from one that was reset:
        // rows without a flag must still show error.
        world.shell.icon = StatusIconState::error;
        world.verdict(true, row.protocol);
        EXPECT_EQ(world.notifications.delivered.empty() ? "" : world.notifications.delivered[0].title,
                  row.warned);
        EXPECT_EQ(world.shell.flagged, row.flagged);
        // The icon follows the flag, not the notification. In the "notifications flag off" row
        // nothing is delivered, yet the icon asks for attention.
        EXPECT_EQ(world.shell.icon,
                  row.flagged ? StatusIconState::userAttentionNeeded : StatusIconState::error);
    }
}

TEST(UnsecuredWarning, DetachedWindowAllowsTheWarningOverAnOpenPopover) {
    World world;
    // Turned on so that the experiment cannot decide the outcome and only the windows do.
    world.experiments->setCustomLeakProtectionNotifications({true});
    world.shell.popoverShown = true;
    world.shell.detachedOpen = true;
    EXPECT_TRUE(world.warning.canShowUserNotification());
    // popoverShown is still true here. Without a status item it no longer holds the warning back,
    // even with the detached window closed.
    world.shell.hasStatusItem = false;
    world.shell.detachedOpen = false;
    EXPECT_TRUE(world.warning.canShowUserNotification());
}

TEST(UnsecuredWarning, SafeVerdictWithdrawsTheWarningAndRestoresTheIcon) {
    World world;
    world.experiments->setCustomLeakProtectionNotifications({true});
    world.shell.icon = StatusIconState::error;
    // WireGuard warns without any settings, which keeps the setup down to the experiment flag.
    world.verdict(true, VPNProtocol::wireguard);
    ASSERT_EQ(world.notifications.delivered.size(), 1u);
    // The title of a WireGuard warning has no SSID, so the network's name is looked for in
    // userInfo.
    EXPECT_EQ(world.notifications.delivered[0].userInfo["name"], "Cafe");

    world.verdict(false, VPNProtocol::wireguard);
    EXPECT_FALSE(world.shell.flagged);
    // 1 is the id FakeNotifications gave the first delivery, so this very warning was withdrawn.
    EXPECT_EQ(world.notifications.removed, (std::vector<std::uint32_t>{1}));
    // The icon returns to what it was before the warning, here error, and not to a fixed normal
    // state.
    EXPECT_EQ(world.shell.icon, StatusIconState::error);
}

// Whatever the order of verdicts and connection changes, the icon ends as the connection state last set it.
TEST(UnsecuredWarning, SafeVerdictLeavesTheIconTheConnectionAsksFor) {
    // The icon has a default so that verdict steps can be written as {Step::safe}; only
    // connectionSets reads it.
    struct Step {
        enum Kind { unsafe, safe, connectionSets } kind;
        StatusIconState icon = StatusIconState::normal;  // for connectionSets
    };
    struct Case {
        std::string name;
        StatusIconState start;
        std::vector<Step> steps;
        StatusIconState expected;
    };
    // The second case guards the remembered icon: the first unsafe verdict replaces connected, and
    // the second finds userAttentionNeeded already showing. Were that remembered, the safe verdict
    // would restore the attention icon. In the third case the connection writes normal during the
    // warning, and the safe verdict must not bring back the older connected.
    const std::vector<Case> cases = {
        {"safe verdict without a warning",
         StatusIconState::connected,
         {{Step::safe}},
         StatusIconState::connected},
        {"two unsafe verdicts, then safe",
         StatusIconState::connected,
         {{Step::unsafe}, {Step::unsafe}, {Step::safe}},
         StatusIconState::connected},
        {"connection changed under the warning",
         StatusIconState::connected,
         {{Step::unsafe}, {Step::connectionSets, StatusIconState::normal}, {Step::safe}},
         StatusIconState::normal},
        {"one warning, then safe",
         StatusIconState::connected,
         {{Step::unsafe}, {Step::safe}},
         StatusIconState::connected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.shell.icon = c.start;
        for (const auto& step : c.steps) {
            if (step.kind == Step::connectionSets) {
                world.shell.icon = step.icon;
            } else {
                // The experiment flag is left alone in this test, since the icon does not depend
                // on it.
                world.verdict(step.kind == Step::unsafe, VPNProtocol::wireguard);
            }
        }
        EXPECT_EQ(world.shell.icon, c.expected);
    }
}

TEST(UnsecuredScreen, TextsByProtocol) {
    World world;
    connection::RFC1918NetworkDetectionModel screen(world.settings, &world.shell, world.reconnect,
                                                    &world.center);
    // One screen is configured twice, so the texts must follow the latest protocol. OpenVPN TCP is
    // offered turning off local access, while WireGuard is offered a switch.
    screen.configure(VPNProtocol::openvpn_tcp);
    EXPECT_EQ(screen.fixTitle(), "Disable Now");
    EXPECT_EQ(
        screen.description(),
        "To prevent data leaks, tap Disable Now to turn off \"Allow access to devices on local network\" and "
        "automatically reconnect.");
    screen.configure(VPNProtocol::wireguard);
    EXPECT_EQ(screen.fixTitle(), "Switch Now");
}

// Runs the fix from start to end: settings first, then the shell and the settings page are told,
// then the disconnect. The connect follows only once the target reports that it is down.
TEST(UnsecuredScreen, SwitchNowSecuresTheSettingsThenDisconnectsAndReconnectsOnce) {
    World world;
    world.defaults.set("selectedProtocol", "wireguard");
    world.defaults.set("allowLocalNetworkAccess", true);
    int generalSettingsUpdates = 0;
    auto token =
        world.center.addObserver(connection::RFC1918NetworkDetectionModel::shouldUpdateGeneralSettings,
                                 [&](const Notification&) { ++generalSettingsUpdates; });
    connection::RFC1918NetworkDetectionModel screen(world.settings, &world.shell, world.reconnect,
                                                    &world.center);
    screen.configure(VPNProtocol::wireguard);
    // Set by hand because no verdict is posted here; otherwise the check that the fix clears it
    // would pass without the fix doing anything.
    world.shell.flagged = true;

    screen.secureAndReconnect();
    EXPECT_EQ(world.defaults.string("selectedProtocol"), "ipsec");
    EXPECT_EQ(world.defaults.boolean("leakProtection"), true);
    EXPECT_EQ(world.defaults.boolean("allowLocalNetworkAccess"), false);
    EXPECT_FALSE(world.shell.flagged);
    EXPECT_EQ(world.shell.calls, (std::vector<std::string>{"preferences 0", "updateView"}));
    EXPECT_EQ(generalSettingsUpdates, 1);
    // The fake still reports connected, so the manager may only have asked for the disconnect by
    // now.
    EXPECT_EQ(world.target.calls, (std::vector<std::string>{"disconnect"}));

    // The first report ends the wait and connects. The second finds no wait, so the log gains one
    // connect and not two. Its protocol is ipsec, the value the fix stored, and no longer
    // wireguard.
    world.statusDidChange(VpnConnectionStatus::disconnected);
    world.statusDidChange(VpnConnectionStatus::disconnected);
    EXPECT_EQ(world.target.calls, (std::vector<std::string>{"disconnect", "connect ipsec"}));
}

TEST(UnsecuredScreen, IgnoreOnlyDismissesAndTheIconWaitsForASafeVerdict) {
    World world;
    world.verdict(true, VPNProtocol::wireguard);
    connection::RFC1918NetworkDetectionModel screen(world.settings, &world.shell, world.reconnect,
                                                    &world.center);
    // Clears the shell's flag and nothing more: the icon keeps asking for attention and no
    // disconnect is requested.
    screen.dismiss();
    EXPECT_FALSE(world.shell.flagged);
    EXPECT_EQ(world.shell.icon, StatusIconState::userAttentionNeeded);
    EXPECT_TRUE(world.target.calls.empty());
}

// Each row runs against a target that starts connected, unless its steps say otherwise. No row
// stores a protocol, so "connect ipsec" comes from the settings' default.
TEST(Reconnect, WaitsForOneStatusChangeAndNeverOutlivesIt) {
    struct Row {
        const char* name;
        std::function<void(World&)> steps;
        std::vector<std::string> calls;
    };
    const std::vector<Row> rows = {
        {"connecting ends the wait without reconnecting",
         [](World& w) {
             w.reconnect.reconnect();
             // A connection already under way is an outcome too. It ends the wait, so the
             // disconnected report after it must not start another connect.
             w.statusDidChange(VpnConnectionStatus::connecting);
             w.statusDidChange(VpnConnectionStatus::disconnected);
         },
         {"disconnect"}},
        {"two requests wait once",
         [](World& w) {
             w.reconnect.reconnect();
             // Each request sends its own disconnect, but both share one wait: two disconnects,
             // one connect.
             w.reconnect.reconnect();
             w.statusDidChange(VpnConnectionStatus::disconnected);
             w.statusDidChange(VpnConnectionStatus::disconnected);
         },
         {"disconnect", "disconnect", "connect ipsec"}},
        {"a disconnect that never reports leaves no wait behind",
         [](World& w) {
             w.reconnect.reconnect();
             // Virtual time moves by exactly waitLimit, which is enough to end the wait. Otherwise
             // a stop by the user much later would be answered with a reconnection.
             w.loop.advance(connection::RFC19189ReConnectManager::waitLimit);
             EXPECT_FALSE(w.reconnect.isWaiting());
             w.statusDidChange(VpnConnectionStatus::disconnected);  // a later user stop
         },
         {"disconnect"}},
        {"another poster's status change is not the disconnect's outcome",
         [](World& w) {
             // Only the address matters, as a poster that differs from the target's. Being static,
             // it can be used in the lambda without a capture.
             static const int delegate = 0;
             w.reconnect.reconnect();
             w.statusDidChange(VpnConnectionStatus::disconnected, &delegate);
             // The foreign report leaves the wait in place, so the target's own report can still
             // end it and connect.
             EXPECT_TRUE(w.reconnect.isWaiting());
             w.statusDidChange(VpnConnectionStatus::disconnected);
         },
         {"disconnect", "connect ipsec"}},
        {"already down: connects at once",
         [](World& w) {
             // Assigned directly rather than posted, so the manager learns of it only by asking
             // vpnStatus(). There is nothing to disconnect, so it connects without waiting, and
             // the later report adds no second connect.
             w.target.status = VpnConnectionStatus::disconnected;
             w.reconnect.reconnect();
             w.statusDidChange(VpnConnectionStatus::disconnected);
         },
         {"connect ipsec"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        World world;
        row.steps(world);
        EXPECT_EQ(world.target.calls, row.calls);
    }
}

}  // namespace
}  // namespace hv
