// The unsecured-network screen as the router makes it: its texts by protocol and what its two buttons do.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include "UnsecuredScreenWorld.h"
#include "support/qt/QtTestApp.h"
#include "ui/controls/HV8YellowButton.h"

namespace hv {
namespace {

using vpncore::VpnConnectionStatus;

// The two explanations the screen can show. They are written out in full here, so a change of
// wording in the screen fails the table test below.
const char* const disableText =
    "To prevent data leaks, tap Disable Now to turn off \"Allow access to devices on local network\" and "
    "automatically reconnect.";
const char* const switchText =
    "To prevent data leaks, tap Switch Now to change to the IKEv2 VPN protocol and automatically reconnect.";

class UnsecuredNetworkScreen : public ::testing::Test {
  protected:
    // Widgets need the application to exist. The world is built before this runs, but it only
    // registers how to make the screen, and the widget itself is made in the test body.
    void SetUp() override { test::qtApp(); }
    // Fresh for each test, so settings and recorded calls don't carry over.
    test::UnsecuredScreenWorld world;
};

// Goes through a table of ways to configure the screen and checks the stored protocol and every
// text for each. WireGuard alone gets the switch variant; the other protocols listed get the one
// that turns off local network access.
TEST_F(UnsecuredNetworkScreen, TextsFollowTheProtocolItIsConfiguredFor) {
    struct Row {
        // Empty for the row that checks a screen nobody configured, which has to behave as IKEv2.
        std::function<void(ui::RFC1918NetworkDetectionViewController&)> configure;
        // Both protocol types are accepted by configure, but the screen keeps the VPN one, so the
        // API values in the table are expected back converted.
        vpncore::VPNProtocol stored;
        const char* fix;
        const char* description;
    };
    using V = vpncore::VPNProtocol;
    using A = api::APIProtocol;
    const std::vector<Row> rows = {
        {nullptr, V::ikev2, "Disable Now", disableText},
        {[](auto& s) { s.configure(A::openvpn_tcp); }, V::openvpn_tcp, "Disable Now", disableText},
        {[](auto& s) { s.configure(A::auto_); }, V::auto_, "Disable Now", disableText},
        {[](auto& s) { s.configure(A::wireguard); }, V::wireguard, "Switch Now", switchText},
        {[](auto& s) { s.configure(V::wireguard); }, V::wireguard, "Switch Now", switchText},
        {[](auto& s) {
             // Configured twice on purpose: the second call has to replace the texts left by the
             // first, not only the stored protocol.
             s.configure(V::wireguard);
             s.configure(V::ikev2);
         },
         V::ikev2, "Disable Now", disableText},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // A new screen for each row, so no row can pass on texts set by the one before.
        auto screen = world.make();
        ASSERT_TRUE(screen);
        if (rows[i].configure) rows[i].configure(*screen);
        EXPECT_EQ(screen->apiProtocol(), rows[i].stored);
        EXPECT_EQ(screen->titleLabel()->text(), "Unsecured Wi-Fi detected");
        EXPECT_EQ(screen->cta2Button()->titleString(), "Ignore");
        EXPECT_EQ(screen->cta1Button()->titleString(), rows[i].fix);
        EXPECT_EQ(screen->descriptionLabel()->text(), rows[i].description);
    }
}

TEST_F(UnsecuredNetworkScreen, SwitchNowSecuresTheSettingsOpensThemAndReconnectsOnce) {
    // Starts from the two settings the fix has to change, so the checks after the click can't pass
    // on values that were already right.
    world.defaults.set("selectedProtocol", "wireguard");
    world.defaults.set("allowLocalNetworkAccess", true);
    // Counts the posts of the settings notification. The fix changes three settings but has to
    // announce them once.
    std::vector<std::string> posted;
    auto token = world.center.addObserver("ShouldUpdateGeneralSettings",
                                          [&](const Notification& n) { posted.push_back(n.name); });
    auto screen = world.make();
    screen->configure(api::APIProtocol::wireguard);
    screen->resize(360, 520);
    screen->show();

    QTest::mouseClick(screen->cta1Button(), Qt::LeftButton);
    // This is the stored name for IKEv2, the protocol the button's text promises.
    EXPECT_EQ(world.defaults.string("selectedProtocol"), "ipsec");
    EXPECT_EQ(world.defaults.boolean("leakProtection"), true);
    EXPECT_EQ(world.defaults.boolean("allowLocalNetworkAccess"), false);
    // The recording shell starts with the flag up, so this shows that the click took it down.
    EXPECT_FALSE(world.shell.flagged);
    // The order matters: the preferences open first, then the main view is refreshed. No icon
    // change is among the calls.
    EXPECT_EQ(world.shell.calls, (std::vector<std::string>{"preferences 0", "updateView"}));
    EXPECT_EQ(posted.size(), 1u);
    // Only the disconnect has gone out at this point. The connect waits for the status
    // notification that the test sends next.
    EXPECT_EQ(world.target.calls, (std::vector<std::string>{"disconnect"}));

    world.statusDidChange(VpnConnectionStatus::disconnected);
    // The second identical status checks that the reconnection is used up by the first and doesn't
    // connect again.
    world.statusDidChange(VpnConnectionStatus::disconnected);
    EXPECT_EQ(world.target.calls, (std::vector<std::string>{"disconnect", "connect ipsec"}));
}

TEST_F(UnsecuredNetworkScreen, DisableNowKeepsTheProtocolAndIgnoreOnlyDismisses) {
    world.defaults.set("selectedProtocol", "openvpn_tcp");
    world.defaults.set("allowLocalNetworkAccess", true);
    auto screen = world.make();
    screen->configure(api::APIProtocol::openvpn_tcp);
    screen->resize(360, 520);
    screen->show();

    QTest::mouseClick(screen->cta2Button(), Qt::LeftButton);
    EXPECT_FALSE(world.shell.flagged);
    // Ignoring lowers the flag and refreshes the view, and that is all: the setting stays on and
    // the connection isn't touched.
    EXPECT_EQ(world.shell.calls, (std::vector<std::string>{"updateView"})) << "no icon change, no settings";
    EXPECT_EQ(world.defaults.boolean("allowLocalNetworkAccess"), true);
    EXPECT_TRUE(world.target.calls.empty());

    // The shell of this world doesn't replace the screen on a refresh, so the same screen can go
    // on to have its other button pressed.
    world.shell.calls.clear();
    QTest::mouseClick(screen->cta1Button(), Qt::LeftButton);
    EXPECT_EQ(world.defaults.string("selectedProtocol"), "openvpn_tcp");
    // Still unset, not false: this variant leaves leak protection alone, while the switch to IKEv2
    // turns it on.
    EXPECT_FALSE(world.defaults.boolean("leakProtection").has_value());
    EXPECT_EQ(world.defaults.boolean("allowLocalNetworkAccess"), false);
    world.statusDidChange(VpnConnectionStatus::disconnected);
    EXPECT_EQ(world.target.calls, (std::vector<std::string>{"disconnect", "connect openvpn_tcp"}));
}

// The router answers the fix's re-run by replacing the screen at once; the reconnection still goes ahead.
TEST_F(UnsecuredNetworkScreen, FixOutlivesTheScreenTheRouterReplaces) {
    auto screen = world.make();
    screen->configure(vpncore::VPNProtocol::ikev2);
    // The screen is destroyed from inside its own call, as soon as the fix asks for a refresh.
    // Whatever the fix does after that must not depend on the screen's members.
    world.shell.onUpdateMainView = [&] { screen.reset(); };
    // The call goes through a plain pointer because the owner is emptied while it runs. The
    // pointer is dangling afterwards and isn't used again.
    ui::RFC1918NetworkDetectionViewController* raw = screen.get();
    raw->secureAndReconnect();
    EXPECT_FALSE(screen);
    EXPECT_EQ(world.target.calls, (std::vector<std::string>{"disconnect"}));
    // The reconnect manager belongs to the world, so it still hears this status after the screen
    // is gone.
    world.statusDidChange(VpnConnectionStatus::disconnected);
    EXPECT_EQ(world.target.calls, (std::vector<std::string>{"disconnect", "connect ipsec"}));
}

TEST_F(UnsecuredNetworkScreen, WithoutTheApplicationsServicesTheFixStillSecuresTheSettings) {
    ui::ScreenFactory factory;
    // Registered without a function that supplies the services, so this factory's screens have no
    // shell and no reconnect manager.
    ui::registerUnsecuredNetworkScreens(factory);
    ui::ScreenContext context;
    context.settings = &world.settings;
    std::unique_ptr<QWidget> widget(
        factory.make("RFC1918NetworkDetection", "RFC1918NetworkDetection", context));
    // The cast gives null if the factory made another class or nothing. The widget stays owned by
    // the pointer above.
    auto* screen = qobject_cast<ui::RFC1918NetworkDetectionViewController*>(widget.get());
    ASSERT_TRUE(screen);
    world.defaults.set("allowLocalNetworkAccess", true);
    screen->secureAndReconnect();
    // Dismissing has to cope with the missing services as well, not just the fix.
    screen->dismiss();
    EXPECT_EQ(world.defaults.boolean("allowLocalNetworkAccess"), false);
    EXPECT_TRUE(world.target.calls.empty());
}

}  // namespace
}  // namespace hv
