// The popover end to end on a real X server (Xvfb): the router, the main screen and the panel with the real
// shell, settings and connection manager, the API on the service emulator and a scripted VPN core. Signs the
// demo account in, connects with the switch (the ring turns), shows the panel with bytes rising, disconnects;
// a screenshot of each state goes to <build>/screenshots/.
#include <QTest>

#include "connection/ApiVPNServer.h"
#include "connection/BandwidthMonitor.h"
#include "foundation/AppNotificationName.h"
#include "support/qt/PixelProbe.h"
#include "support/qt/Screenshot.h"
#include "ui/controls/ConnectionPowerView.h"
#include "ui/main/MainContainerViewController.h"
#include "ui/main/MainFixture.h"
#include "ui/main/MainViewController.h"

namespace hv::ui::test {
namespace {

using vpncore::VpnConnectionStatus;

class GrowingCounters : public connection::InterfaceCounters {
  public:
    BandwidthUsage read(std::string_view) override {
        ++reads;
        return BandwidthUsage(reads * reads * 730000, reads * 41000);
    }
    std::uint64_t reads = 0;
};

class MainFlowScreenshotTest : public MainFixture {
  protected:
    static void SetUpTestSuite() {
        QString whyNot;
        available = hv::test::XvfbDisplay::start(&whyNot);
        reason = whyNot.toStdString();
    }
    void SetUp() override {
        if (!available) GTEST_SKIP() << reason;
    }
    static inline bool available = false;
    static inline std::string reason;
};

TEST_F(MainFlowScreenshotTest, SignInConnectWatchTheBytesAndDisconnect) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    api_->setCachedUser(std::nullopt);
    MainContainerViewController router(context_);
    router.setWindowTitle("Halvane VPN");
    router.resize(340, 500);
    const QImage signedOut = hv::test::screenshot(router, "main-0-signed-out");
    ASSERT_FALSE(signedOut.isNull());
    EXPECT_EQ(router.currentStoryboardID(), "LoginSignup.LoginView");

    signIn();
    ASSERT_TRUE(api_->user());
    center_.post(::hv::UI::updateNecesaey);
    ASSERT_TRUE(runUntil([&] { return router.currentStoryboardID() == "Main.MainView"; }));
    auto* screen = dynamic_cast<MainViewController*>(router.currentViewController());
    ASSERT_NE(screen, nullptr);
    auto counters = std::make_shared<GrowingCounters>();
    auto monitor = connection::BandwidthMonitor::create({&queue_, &center_, defaults_.get(), counters});
    screen->connectedLocationView->setBandwidthMonitor(monitor);
    hv::test::screenshot(router, "main-1-disconnected");
    EXPECT_EQ(screen->connectionSwitch->buttonState(), ConnectionButtonState::off);
    EXPECT_GT(hv::test::countPixelsNear(router.grab().toImage(), ConnectionPowerView::blueColor(), {}, 8),
              100);

    // Press the switch where a person would: its centre.
    QTest::mouseClick(screen->connectionSwitch, Qt::LeftButton, {},
                      screen->connectionSwitch->rect().center());
    ASSERT_TRUE(runUntil([&] { return core_->connects == 1; }));
    EXPECT_EQ(screen->connectionSwitch->buttonState(), ConnectionButtonState::activity);
    hv::test::screenshot(router, "main-2-connecting", 400);
    // The ring turns: frames grabbed over a second and a half are not all alike.
    std::vector<QImage> shots;
    for (int i = 0; i < 10 && shots.size() < 2; ++i) {
        const QImage frame = router.grab().toImage();
        if (shots.empty() || frame != shots.front()) shots.push_back(frame);
        settle(150);
    }
    EXPECT_EQ(shots.size(), 2u) << "the ring animates";

    // The tunnel comes up on the first candidate server, which the location lists would have cached.
    const auto* server = dynamic_cast<const connection::ApiVPNServer*>(core_->server.get());
    ASSERT_NE(server, nullptr);
    caches_.servers().add(std::make_shared<api::Server>(*server->record()));
    core_->report(VpnConnectionStatus::connected);
    center_.post(VPN::statusChanged, nullptr,
                 {{connection::BandwidthMonitor::statusKey, std::any(VpnConnectionStatus::connected)}});
    ASSERT_TRUE(
        runUntil([&] { return screen->connectionSwitch->buttonState() == ConnectionButtonState::on; }));
    ASSERT_TRUE(runUntil([&] { return screen->connectedLocationView->isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return counters->reads >= 3; }, 5000));
    const QString firstBytes = screen->connectedLocationView->downStreamView->titleTextField->text();
    hv::test::screenshot(router, "main-3-connected", 1200);
    const QString laterBytes = screen->connectedLocationView->downStreamView->titleTextField->text();
    EXPECT_NE(firstBytes, laterBytes) << "bytes rise";
    EXPECT_FALSE(screen->connectedLocationView->countryNameLabel->text().isEmpty());
    EXPECT_GT(hv::test::countPixelsNear(router.grab().toImage(), ConnectionPowerView::yellowColor(), {}, 8),
              100);
    EXPECT_EQ(statusbar_->icons.empty(), true);  // the delegate was not launched: no status item here

    // Press again: disconnected, the picker is back.
    QTest::mouseClick(screen->connectionSwitch, Qt::LeftButton, {},
                      screen->connectionSwitch->rect().center());
    ASSERT_TRUE(
        runUntil([&] { return screen->connectionSwitch->buttonState() == ConnectionButtonState::off; }));
    ASSERT_TRUE(runUntil([&] { return screen->selectLocationView->isVisible(); }));
    hv::test::screenshot(router, "main-4-disconnected-again", 2500);
    EXPECT_EQ(manager_->vpnStatus(), VpnConnectionStatus::disconnected);
    EXPECT_GT(hv::test::countPixelsNear(router.grab().toImage(), ConnectionPowerView::blueColor(), {}, 8),
              100)
        << "the switch is off again";
}

}  // namespace
}  // namespace hv::ui::test
