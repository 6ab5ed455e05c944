// Kill switch, connect rate limit, connection issue, update and device limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <thread>

#include "AccountTestKit.h"
#include "foundation/AppNotificationName.h"
#include "shell/AppPorts.h"
#include "support/LogCapture.h"
#include "support/RecordingStatusbar.h"
#include "ui/account/BlockingScreens.h"

namespace hv::ui::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

using BlockingScreensTest = AccountScreenTest;

// The stored error follows the fixed text directly, with "Error:" and no space before the message.
// Without a stored error the description ends at the blank line.
TEST_F(BlockingScreensTest, KillSwitchDescriptionEndsWithTheStoredErrorIfAny) {
    const QString base =
        "We activated the kill switch to protect your privacy. Please close any sensitive program or website "
        "before "
        "unblocking your connection.\n\nWhile the kill switch is on your internet is blocked and the system "
        "will "
        "try to reconnect.\n\n";
    struct Case {
        std::optional<std::string> stored;
        QString ending;
    };
    for (const auto& c :
         {Case{std::nullopt, ""}, Case{"VPN connection failed: could not get server.",
                                       "Error:VPN connection failed: could not get server."}}) {
        SCOPED_TRACE(c.stored.value_or("none"));
        // The lambda refers to the loop's case, which is valid because the screen is built and
        // destroyed within the same turn.
        services_.lastConnectionErrorMessage = [&] { return c.stored; };
        KillswitchViewController screen(services_);
        screen.show();
        EXPECT_EQ(screen.titleLabel()->text(), "Unable to connect!");
        EXPECT_EQ(screen.descriptionLabel()->text(), base + c.ending);
        EXPECT_EQ(screen.unblockButton()->titleString(), "Unblock connection");
    }
}

TEST_F(BlockingScreensTest, UnblockDisconnectsThenTheRouterDecidesAgain) {
    int disconnects = 0;
    std::function<void()> down;
    // Keeps the completion instead of calling it, so the test can look at the moment between
    // asking for the disconnect and its end. The router must still be untouched then, and be asked
    // to update once the completion runs.
    services_.disconnect = [&](std::function<void()> done) {
        ++disconnects;
        down = std::move(done);
    };
    KillswitchViewController screen(services_);
    screen.mainContainer = &router_;
    screen.show();
    screen.unblockAction();
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(router_.calls.empty());
    down();
    EXPECT_THAT(router_.calls, ElementsAre("updateView"));
}

// Follows one screen from a limit of 61 seconds to its end, then opens a second one when the limit
// is already over. Notifications are counted throughout: none while counting down, one at the end,
// and one more from the second screen.
TEST_F(BlockingScreensTest, ConnectRateLimitCountsDownInWholeSecondsThenAsksTheRouter) {
    int updates = 0;
    auto token = center_.addObserver(UI::updateNecesaey, [&](const Notification&) { ++updates; });

    api_->setRateLimit(api::Endpoint::servers, 61);
    // Stops between two whole seconds, so a short delay before the label is read cannot change the
    // number: 60.4 shows as 60 and would do so for another 0.4 seconds.
    std::this_thread::sleep_for(600ms);  // 60.4 s left
    RatelimitedViewController screen(services_);
    screen.show();
    EXPECT_EQ(
        screen.messageLabel()->text(),
        QString::fromUtf8("You’ve tried\nto connect too many times.\n\nPlease try again in 60 seconds"));
    EXPECT_TRUE(screen.countdownTimer().isActive());
    // The spaces around 59 make it match as a whole number in the sentence. The wait of 2.5
    // seconds leaves room for a late tick.
    EXPECT_TRUE(
        hv::test::processEventsUntil([&] { return screen.messageLabel()->text().contains(" 59 "); }, 2500));
    EXPECT_EQ(updates, 0);

    // The limit ends: one post, and the timer stops.
    api_->setRateLimit(api::Endpoint::servers, 1);
    EXPECT_TRUE(hv::test::processEventsUntil([&] { return updates > 0; }, 3000));
    EXPECT_FALSE(screen.countdownTimer().isActive());
    // Waits longer than a second, so a countdown that was still running would have posted again
    // and made the count 2.
    QTest::qWait(1200);
    EXPECT_EQ(updates, 1);

    // Already over when the screen appears: the first tick asks at once.
    RatelimitedViewController over(services_);
    over.show();
    // Checked without turning the loop, so the post comes from within show() and not from a later
    // timer event.
    EXPECT_EQ(updates, 2);
    EXPECT_FALSE(over.countdownTimer().isActive());
}

TEST_F(BlockingScreensTest, CheckConnectionOpensTheConnectionTabAndUpdateAsksTheUpdater) {
    auto statusbar = std::make_shared<hv::test::RecordingStatusbar>(true);
    services_.statusbar = statusbar;
    ConnectionIssueViewController issue(services_);
    issue.show();
    EXPECT_EQ(issue.titleLabel()->text(), "No network!");
    EXPECT_TRUE(issue.descriptionLabel()->text().contains("Do you want to let Halvane analyze this issue?"));
    // A real click is sent, so the button's connection to its action is tested too. The recorded 3
    // is the tab that the status bar was asked to open.
    QTest::mouseClick(issue.actionButton(), Qt::LeftButton);
    EXPECT_THAT(statusbar->preferences, ElementsAre(3));

    int checks = 0;
    // Set before the update screen is built from the services, so that the click reaches this
    // counter.
    services_.checkForUpdates = [&] { ++checks; };
    UpdateViewController update(services_);
    update.show();
    EXPECT_EQ(update.titleLabel()->text(), "Update required");
    EXPECT_EQ(update.actionButton()->titleString(), "Download latest version");
    QTest::mouseClick(update.actionButton(), Qt::LeftButton);
    EXPECT_EQ(checks, 1);
}

// The screen is handed the credentials of the sign-in that met the device limit. Its reset button
// passes them back to the router's login view with the reset flag set, while the account button
// opens a page and leaves the router alone.
TEST_F(BlockingScreensTest, ResetAllDevicesSignsInAgainWithResetAndNeverLogsTheCredentials) {
    hv::test::LogCapture capture;
    // Forbidden before the screen receives them, so the capture covers the fields, both clicks and
    // the clearing.
    capture.forbid("ann.user");
    capture.forbid("s3cret-Pass");
    auto screen = std::make_unique<MaximumDevicesViewController>(services_);
    screen->mainContainer = &router_;
    screen->username = "ann.user";
    screen->password = "s3cret-Pass";
    screen->show();
    EXPECT_EQ(screen->actionButton()->titleString(), "Reset all devices");

    QTest::mouseClick(screen->openAccountButton(), Qt::LeftButton);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], std::make_pair(ApiPage::devices, true));
    EXPECT_TRUE(router_.calls.empty()) << "the account page leaves the screen in place";

    QTest::mouseClick(screen->actionButton(), Qt::LeftButton);
    // The router stores copies, so these checks read what was handed over and not the screen's own
    // fields.
    ASSERT_EQ(router_.logins.size(), 1u);
    EXPECT_EQ(router_.logins[0].username, "ann.user");
    EXPECT_EQ(router_.logins[0].password, "s3cret-Pass");
    EXPECT_TRUE(router_.logins[0].resetDevices);

    // Empties both fields on the screen, so the password does not stay in it once it is no longer
    // needed.
    screen->clearCredentials();
    EXPECT_TRUE(screen->username.empty());
    EXPECT_TRUE(screen->password.empty());
}

}  // namespace
}  // namespace hv::ui::test
