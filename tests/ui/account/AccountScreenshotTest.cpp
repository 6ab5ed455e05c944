// Every account screen on a real display, written to <build>/screenshots/account-*.png for a person to look
// at; the checks catch an empty or unpainted window, and on the Account tab look at its version row.
#include <gtest/gtest.h>

#include <QApplication>

#include "api/core/API.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "support/qt/PixelProbe.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/Screenshot.h"
#include "ui/account/AccountSettingsViewController.h"
#include "ui/account/BlockingScreens.h"
#include "ui/account/LoginSignupViewController.h"
#include "ui/account/PrivacyViewController.h"
#include "ui/account/SetupScreens.h"
#include "ui/controls/Palette.h"

namespace hv::ui {
namespace {

// Fixture that fills the services by hand, so a screen can be drawn without the application around
// it. The services hold plain pointers to the members here, which is why the screens are locals of
// the test bodies and end before the fixture does.
class AccountScreenshotTest : public hv::test::XvfbTest {
  protected:
    void SetUp() override {
        XvfbTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to check for
        // it and stop as well.
        if (IsSkipped()) return;
        settings_ = std::make_unique<Settings>(defaults_, center_, Clock::system());
        api_.setVersion(api::ApiVersion::v1);
        services_.api = &api_;
        services_.settings = settings_.get();
        services_.center = &center_;
        services_.openPage = [](ApiPage, bool) {};
        services_.linkUrl = [](ApiPage page) { return std::string("https://links.test/") + rawValue(page); };
        services_.lastConnectionErrorMessage = [] {
            return std::optional<std::string>("VPN connection failed: could not get server.");
        };
    }

    // Takes the shot and checks that the popover's background fills most of it.
    void shoot(QWidget& screen, const QString& name, bool popover = true) {
        const QImage shot = hv::test::screenshot(screen, "account-" + name, 400);
        // This assertion leaves shoot() but not the test that called it, so the remaining screens
        // are still photographed.
        ASSERT_FALSE(shot.isNull()) << name.toStdString();
        std::printf("screenshot: %s\n", qPrintable(hv::test::screenshotPath("account-" + name)));
        if (popover) {
            // More than half of the pixels must be near the background colour: a shot of 400 by
            // 500 has 200,000 pixels and needs over 100,000.
            EXPECT_GT(hv::test::countPixelsNear(shot, Colors::windowBackground(), {}, 2),
                      shot.width() * shot.height() / 2)
                << name.toStdString();
        }
    }

    hv::test::TempDir dir_;
    // The order of these members matters: the preferences path needs the directory, and the
    // settings refer to the preferences and the notification center, so they are destroyed ahead
    // of both.
    UserDefaults defaults_{dir_ / "preferences.json"};
    NotificationCenter center_;
    std::unique_ptr<Settings> settings_;
    api::API api_;
    AccountServices services_;
};

TEST_F(AccountScreenshotTest, SignInAndSignUp) {
    // The pending message is static, so one left by an earlier test could otherwise show up in the
    // sign-in picture.
    LoginSignupViewController::pendingErrorMessage.reset();
    {
        LoginSignupViewController screen(services_);
        shoot(screen, "signin");
    }
    // Each password gets a new screen and its own picture: eight lower-case letters for the weak
    // one, mixed case with digits and signs for the strong one.
    for (const auto& [name, password] :
         {std::pair<QString, QString>{"signup-weak", "abcdefgh"}, {"signup-strong", "Str0ng-Passw0rd!"}}) {
        LoginSignupViewController screen(services_);
        screen.show();
        screen.setupSignupMode(false);
        screen.userNameField()->setStringValue("ann@host.test");
        screen.passwordFieldMiddle()->setStringValue(password);
        screen.passwordFieldBottom()->setStringValue(password);
        shoot(screen, name);
    }
    // Clears the account fields in the settings once the screens are gone; the static message
    // below needs it too, since it outlives the fixture.
    settings_->username.reset();
    settings_->password1.reset();
    settings_->password2.reset();
    LoginSignupViewController::pendingErrorMessage.reset();
}

TEST_F(AccountScreenshotTest, ConsentAndSetUp) {
    PrivacyViewController privacy(services_);
    shoot(privacy, "consent");
    InstallVpnProfileViewController profile(services_);
    shoot(profile, "setup-profile");
    AllowKeychainAccessViewController keychain(services_);
    shoot(keychain, "setup-keychain");
    HelperInstallationViewController helper(services_);
    shoot(helper, "setup-helper");
}

TEST_F(AccountScreenshotTest, BlockingScreens) {
    KillswitchViewController killswitch(services_);
    shoot(killswitch, "killswitch");
    // The limit is set before the screen is built, so that the screen finds a wait to show.
    api_.setRateLimit(api::Endpoint::servers, 42);
    RatelimitedViewController ratelimited(services_);
    shoot(ratelimited, "ratelimited");
    ConnectionIssueViewController issue(services_);
    shoot(issue, "connection-issue");
    UpdateViewController update(services_);
    shoot(update, "update");
    MaximumDevicesViewController devices(services_);
    shoot(devices, "maximum-devices");
}

TEST_F(AccountScreenshotTest, AccountTab) {
    api::User user;
    user.username = "ann.user";
    user.email = "ann@host.test";
    user.activatedDevices = 3;
    user.subscription.product.plan.maxDevices = 5;
    // The display name is optional, so it needs a value before its default name can be set.
    user.subscription.product.displayName = api::ProductName{};
    user.subscription.product.displayName->defaultName = "Premium";
    // This is 15 January 2027 in UTC.
    user.subscription.ends = api::dateSince1970(1'800'000'000);
    // The user goes into the cache before the tab is built, because the tab takes its values from
    // there.
    api_.setCachedUser(api::API::CachedUser{user, {}});
    AccountSettingsViewController tab(services_);
    const QImage shot = hv::test::screenshot(tab, "account-tab", 400);
    ASSERT_FALSE(shot.isNull());
    // The version row: the version where it stands, and no caption before it (its English text is empty).
    const auto placeOf = [&](const QWidget* widget) {
        return QRect(widget->mapTo(&tab, QPoint(0, 0)) * shot.devicePixelRatio(),
                     widget->size() * shot.devicePixelRatio());
    };
    const QRect version = placeOf(tab.appVersionDataLabel);
    ASSERT_FALSE(tab.appVersionDataLabel->text().isEmpty());
    // The label drawn on its own is compared with the same place in the shot, and less than 2% may
    // differ, so a label that is covered, cut off or moved fails.
    EXPECT_LT(hv::test::shareUnlike(shot, version.topLeft(), tab.appVersionDataLabel->grab().toImage()),
              0.02);
    // A blank area has one colour; text with smoothed edges adds several shades.
    EXPECT_GT(hv::test::coloursIn(shot, version), 2) << "the version is painted";
    // The strip runs from the left edge of the user data to the pixel before the version. A QRect
    // made from two points includes both of them, hence the minus one.
    const QRect caption(QPoint(placeOf(tab.userDataView()).left(), version.top()),
                        QPoint(version.left() - 1, version.bottom()));
    // One colour means bare background, so even a single stray glyph would raise the count.
    EXPECT_EQ(hv::test::coloursIn(shot, caption), 1) << "something is written before the version";
}

}  // namespace
}  // namespace hv::ui
