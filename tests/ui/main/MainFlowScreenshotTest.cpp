// The popover end to end on a real X server (Xvfb), as the run command sets the machine up: the router and
// the real sign-in, main and panel screens with the real shell, settings, connection manager, VPN core,
// probes and helper; the API on the service emulator, whose servers all point at the run command's local
// WireGuard server (tools/run-peers/wireguard-peer.sh). Signs the demo account in by typing, connects with
// the switch (the ring turns), watches the panel's bytes rise while traffic crosses the tunnel, disconnects;
// a screenshot of each state goes to <build>/screenshots/.
//
// The program plays a whole machine (PeerFlowFixture.h).
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <chrono>
#include <iostream>

#include "connection/BandwidthMonitor.h"
#include "foundation/AppNotificationName.h"
#include "support/qt/PixelProbe.h"
#include "ui/account/LoginSignupViewController.h"
#include "ui/controls/ConnectionPowerView.h"
#include "ui/controls/HV8YellowButton.h"
#include "ui/controls/LoginUserInputField.h"
#include "ui/main/MainContainerViewController.h"
#include "ui/main/MainViewController.h"
#include "ui/main/PeerFlowFixture.h"

namespace hv::ui::test {
namespace {

using vpncore::VpnConnectionStatus;

class MainFlowScreenshotTest : public PeerFlowFixture {};

TEST_F(MainFlowScreenshotTest, SignInConnectWatchTheBytesAndDisconnect) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    api_->setCachedUser(std::nullopt);
    MainContainerViewController router(context_);
    router.setWindowTitle("Halvane VPN");
    router.resize(340, 500);
    router.show();
    ASSERT_TRUE(runUntil([&] { return router.currentStoryboardID() == "LoginSignup.LoginView"; }));
    auto* login = dynamic_cast<LoginSignupViewController*>(router.currentViewController());
    ASSERT_NE(login, nullptr);

    // Sign in with the demo account as a person would: type, then press the button.
    QTest::keyClicks(login->userNameField()->normalTextField(), "demo@halvane.test");
    QTest::keyClicks(login->passwordFieldBottom()->normalTextField(), "demo-password");
    ASSERT_TRUE(login->actionButton()->isEnabled());
    const QImage signedOut = hv::test::screenshot(router, "main-0-signed-out");
    ASSERT_FALSE(signedOut.isNull());
    QTest::mouseClick(login->actionButton(), Qt::LeftButton, {}, login->actionButton()->rect().center());
    ASSERT_TRUE(runUntil([&] { return router.currentStoryboardID() == "Main.MainView"; }, 20000));
    ASSERT_TRUE(api_->user());
    // The router may put a new main screen in place of this one (it passes through another screen and back
    // when the application's state changes), and deletes the old one: the screen is looked up for every step.
    const auto mainScreen = [&router] {
        return dynamic_cast<MainViewController*>(router.currentViewController());
    };
    const auto switchIs = [&](ConnectionButtonState state) {
        const auto* screen = mainScreen();
        return screen && screen->connectionSwitch->buttonState() == state;
    };
    const auto pressSwitch = [&] {
        auto* screen = mainScreen();
        ASSERT_NE(screen, nullptr) << router.currentStoryboardID();
        QTest::mouseClick(screen->connectionSwitch, Qt::LeftButton, {},
                          screen->connectionSwitch->rect().center());
    };
    ASSERT_NE(mainScreen(), nullptr);
    // The kernel's counters of the tunnel interface, sampled every second.
    auto monitor = connection::BandwidthMonitor::create({&queue_, &center_, defaults_.get(), nullptr});
    mainScreen()->connectedLocationView->setBandwidthMonitor(monitor);
    hv::test::screenshot(router, "main-1-disconnected");
    EXPECT_TRUE(switchIs(ConnectionButtonState::off));
    EXPECT_GT(hv::test::countPixelsNear(router.grab().toImage(), ConnectionPowerView::blueColor(), {}, 8),
              100);

    // Press the switch where a person would: its centre. The probes find no answer on UDP 500 (the server
    // speaks WireGuard only), so the candidates are tried in turn: the key is registered and the helper
    // brings the tunnel up.
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(pressSwitch());
    ASSERT_TRUE(runUntil([&] { return switchIs(ConnectionButtonState::activity); }));
    hv::test::screenshot(router, "main-2-connecting", 400);
    // The ring turns: frames grabbed a little apart are not all alike.
    std::vector<QImage> shots;
    for (int i = 0; i < 10 && shots.size() < 2 && switchIs(ConnectionButtonState::activity); ++i) {
        const QImage frame = router.grab().toImage();
        if (shots.empty() || frame != shots.front()) shots.push_back(frame);
        settle(150);
    }
    EXPECT_EQ(shots.size(), 2u) << "the ring animates";

    ASSERT_TRUE(runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connected; }, 40000))
        << helper_->output();
    std::cout << "connected "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       pressed)
                     .count()
              << " ms after the press\n";
    ASSERT_TRUE(runUntil([&] { return switchIs(ConnectionButtonState::on); }));
    ASSERT_TRUE(runUntil([&] { return mainScreen() && mainScreen()->connectedLocationView->isVisible(); }));
    const QPointer<MainViewController> screen(mainScreen());
    ASSERT_TRUE(screen);
    // Traffic of the machine to the internet crosses the tunnel, and the server sends it on through the
    // machine's own uplink.
    EXPECT_NE(hv::test::runCommand({"ip", "route", "get", PeerMachine::internetHost}).out.find("dev utun"),
              std::string::npos);
    const auto ping = hv::test::runCommand({"ping", "-c", "1", "-W", "3", PeerMachine::internetHost});
    EXPECT_TRUE(ping.ok()) << ping.describe();
    hv::test::BackgroundProcess traffic({"ping", "-i", "0.2", "-s", "1200", PeerMachine::internetHost});
    const auto downText = [&] {
        return screen ? screen->connectedLocationView->downStreamView->titleTextField->text()
                      : QString("(the panel was replaced)");
    };
    settle(1500);
    const QString firstBytes = downText();
    hv::test::screenshot(router, "main-3-connected", 2500);
    EXPECT_NE(downText(), firstBytes) << "bytes rise";
    ASSERT_TRUE(screen) << "the connected panel was replaced while it showed the bytes";
    EXPECT_FALSE(screen->connectedLocationView->countryNameLabel->text().isEmpty());
    EXPECT_GT(hv::test::countPixelsNear(router.grab().toImage(), ConnectionPowerView::yellowColor(), {}, 8),
              100);
    traffic.stop();

    // Press again: disconnected, the picker is back and the tunnel is gone.
    ASSERT_NO_FATAL_FAILURE(pressSwitch());
    ASSERT_TRUE(runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::disconnected; }, 15000));
    ASSERT_TRUE(runUntil([&] { return switchIs(ConnectionButtonState::off); }));
    ASSERT_TRUE(runUntil([&] { return mainScreen() && mainScreen()->selectLocationView->isVisible(); }));
    hv::test::screenshot(router, "main-4-disconnected-again", 2500);
    EXPECT_GT(hv::test::countPixelsNear(router.grab().toImage(), ConnectionPowerView::blueColor(), {}, 8),
              100)
        << "the switch is off again";
    EXPECT_TRUE(runUntil(
        [] {
            return hv::test::runCommand({"ip", "route", "get", PeerMachine::internetHost})
                       .out.find("dev utun") == std::string::npos;
        },
        5000));
}

// The server stops answering while connected: the popover leaves the connected screen for the kill switch's
// ("your internet is blocked") once the tunnel is found dead, and nothing else stands over it; once the
// server answers again the connected screen is back. Screenshots of both kill-switch moments.
TEST_F(MainFlowScreenshotTest, ADeadTunnelShowsTheKillSwitchUntilTheServerAnswersAgain) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    signIn();
    MainContainerViewController router(context_);
    router.setWindowTitle("Halvane VPN");
    router.resize(340, 500);
    router.show();
    ASSERT_TRUE(runUntil([&] { return router.currentStoryboardID() == "Main.MainView"; }, 20000));
    // Looked up right before the press: the router may have put a new main screen in place of the first.
    auto* screen = dynamic_cast<MainViewController*>(router.currentViewController());
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->connectionSwitch, Qt::LeftButton, {},
                      screen->connectionSwitch->rect().center());
    ASSERT_TRUE(runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connected; }, 40000))
        << helper_->output();
    hv::test::BackgroundProcess traffic({"ping", "-i", "0.5", PeerMachine::internetHost});
    settle(1000);

    // Nothing from the server reaches the machine any more.
    const std::string server = PeerMachine::current()->serverAddress();
    hv::test::runCommand({"nft",
                          "add table inet silence; add chain inet silence in { type filter hook input "
                          "priority -10; }; add rule inet silence in ip saddr " +
                              server + " meta l4proto udp drop"});
    const auto silenced = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] { return router.currentStoryboardID() == "Killswitch.KillswitchView"; }, 90000))
        << router.currentStoryboardID();
    std::cout << "kill switch screen "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       silenced)
                     .count()
              << " ms after the server went silent\n";
    EXPECT_EQ(manager_->uiState(), connection::ConnectionState::dead);
    EXPECT_TRUE(manager_->killswitchActive());
    hv::test::screenshot(router, "faults-1-dead-tunnel-kill-switch", 1500);

    hv::test::runCommand({"nft", "delete table inet silence"});
    ASSERT_TRUE(runUntil([&] { return router.currentStoryboardID() == "Main.MainView"; }, 60000))
        << router.currentStoryboardID();
    EXPECT_EQ(manager_->uiState(), connection::ConnectionState::connected);
    hv::test::screenshot(router, "faults-2-revived", 2000);
    traffic.stop();
    manager_->disconnect(nullptr);
    ASSERT_TRUE(runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::disconnected; }, 15000));
}

}  // namespace
}  // namespace hv::ui::test

int main(int argc, char** argv) {
    return hv::ui::test::runWithPeerMachine(argc, argv);
}
