// The account tab: its values from the cached user, and the change sheets against the service emulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "AccountTestKit.h"
#include "foundation/Keychain.h"
#include "shell/AppFixture.h"
#include "support/LogCapture.h"
#include "ui/account/AccountScreens.h"
#include "ui/account/AccountSettingsViewController.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui::test {
namespace {

using namespace std::chrono_literals;

// Makes the user behind the value tests. A missing device count stays missing, and the
// subscription ends in January 2027 whether or not it is canceled; canceling adds a date in
// November 2023, which changes the title beside the end date and not the date itself.
api::User accountUser(std::optional<std::int64_t> devices, std::int64_t maxDevices, bool canceled) {
    api::User user;
    user.username = "ann.user";
    user.email = "ann@host.test";
    user.activatedDevices = devices;
    user.subscription.product.plan.maxDevices = maxDevices;
    user.subscription.product.displayName = api::ProductName{};
    user.subscription.product.displayName->defaultName = "Premium";
    user.subscription.ends = api::dateSince1970(1'800'000'000);
    if (canceled) user.subscription.canceled = api::dateSince1970(1'700'000'000);
    return user;
}

using AccountValuesTest = AccountScreenTest;

// The version caption's English text is empty until a translation names it; the page's title is its key.
TEST(AccountSettingsTextsTest, TheVersionCaptionIsEmptyUntilTranslated) {
    const AccountSettingsViewModel plain(std::make_shared<FormattedAppVersionUseCase>());
    EXPECT_EQ(plain.title, "AccountSettingsViewControllerTitle");
    EXPECT_EQ(plain.appVersionTitle, "");
    EXPECT_EQ(plain.logout, "Logout");
    LocalizedText::setTranslations({{"AccountSettingsViewControllerAppVersion", "Version:"}});
    const AccountSettingsViewModel translated(std::make_shared<FormattedAppVersionUseCase>());
    // The translations are shared state, so they are emptied straight after the second model is
    // built. That model still has "Version:" below, which shows that the texts are fetched at
    // construction and not on each read.
    LocalizedText::setTranslations({});
    EXPECT_EQ(translated.appVersionTitle, "Version:");
    EXPECT_EQ(translated.title, "AccountSettingsViewControllerTitle");
}

TEST_F(AccountValuesTest, ValuesFollowTheCachedUser) {
    struct Case {
        std::optional<std::int64_t> devices;
        std::int64_t maxDevices;
        bool canceled;
        QString devicesText;
    };
    // The cases cover a missing count, a canceled plan and both sides of the limit at which the
    // maximum is no longer shown: 98 gives "0 / 98", while 99 gives just "3".
    for (const auto& c : {Case{std::nullopt, 5, false, "unknown / 5"}, Case{3, 5, true, "3 / 5"},
                          Case{3, 99, false, "3"}, Case{0, 98, false, "0 / 98"}}) {
        SCOPED_TRACE(c.devicesText.toStdString());
        // A new tab is built for each case after the cache is filled, so no label can carry over
        // from the case before.
        api_->setCachedUser(api::API::CachedUser{accountUser(c.devices, c.maxDevices, c.canceled), {}});
        AccountSettingsViewController tab(services_);
        // isVisible() is false for children of a window that was not shown, so the checks below
        // depend on this call.
        tab.show();
        EXPECT_TRUE(tab.userDataView()->isVisible());
        EXPECT_FALSE(tab.errorView()->isVisible());
        EXPECT_EQ(tab.usernameDataLabel->text(), "ann.user");
        EXPECT_EQ(tab.useremailDataLabel->text(), "ann@host.test");
        EXPECT_EQ(tab.planNameDataLabel->text(), "Premium");
        EXPECT_EQ(tab.activeDeviceDataLabel->text(), c.devicesText);
        EXPECT_EQ(tab.planExpiredDateTitleLabel->isVisible(), c.canceled) << "Expires on";
        EXPECT_EQ(tab.planRebilledDateTitleLabel->isVisible(), !c.canceled) << "Renews on";
        EXPECT_TRUE(tab.planExpiredDateDataLabel->text().contains("2027"));
        // The pattern finds a time such as 9:30:00 but lets 9:30 pass.
        EXPECT_FALSE(tab.planExpiredDateDataLabel->text().contains(QRegularExpression("\\d:\\d\\d:\\d\\d")))
            << "the short time has no seconds: " << tab.planExpiredDateDataLabel->text().toStdString();
        EXPECT_FALSE(tab.passwordDataLabel->isVisible());
        EXPECT_FALSE(tab.referFriendBox()->isVisible()) << "no application delegate";
    }

    // With no cached user the tab swaps its data view for the error view, so the two are checked
    // as opposites.
    api_->setCachedUser(std::nullopt);
    AccountSettingsViewController signedOut(services_);
    signedOut.show();
    EXPECT_TRUE(signedOut.errorView()->isVisible());
    EXPECT_FALSE(signedOut.userDataView()->isVisible());
    EXPECT_EQ(signedOut.errorLabel()->text(), "An error has occurred, please try again later.");
}

// Walks the checks in the order the sheet makes them: current password, new password, retyped
// password, then equality. Fields with nothing but spaces count as blank, and either blank new
// field gives the same message. In the last case the two differ by one trailing space, so the
// comparison does not trim.
TEST_F(AccountValuesTest, PasswordSheetChecksItsFieldsInOrderAndSendsNothingOnAnError) {
    struct Case {
        const char* current;
        const char* fresh;
        const char* retype;
        const char* message;
    };
    for (const auto& c : {Case{"  ", "Newpass1", "Newpass1", "Current password cannot be blank."},
                          Case{"old", "", "Newpass1", "New password cannot be blank."},
                          Case{"old", "Newpass1", "  ", "New password cannot be blank."},
                          Case{"old", "Newpass1 ", "Newpass1", "New passwords have to be the same"}}) {
        SCOPED_TRACE(c.message);
        ChangePasswordViewController sheet(nullptr);
        sheet.currentPasswordTextField()->setText(c.current);
        sheet.newPasswordTextField()->setText(c.fresh);
        sheet.newPasswordRetypeTextField()->setText(c.retype);
        sheet.saveAction();
        // The sheet itself is never shown, so isVisible() would be false here; isVisibleTo() asks
        // whether the label would show along with its sheet.
        EXPECT_TRUE(sheet.errorLabel()->isVisibleTo(&sheet));
        EXPECT_EQ(sheet.errorLabel()->text().toStdString(), c.message);
        EXPECT_FALSE(sheet.isRequestRunning());
    }
}

// The tab in the application against the emulator: the shell signs the demo account in.
class AccountTabTest : public app::test::AppFixture {
  protected:
    AccountTabTest() { hv::test::qtApp(); }
    // Serves two loops at once: the fixture's loop runs, and each time it tests the condition the
    // waiting Qt events are processed first. Widgets therefore keep up with the answers from the
    // emulator. Gives up after ten seconds and returns false.
    bool runUntil(const std::function<bool()>& done) {
        return loop_.runUntil(
            [&] {
                QApplication::processEvents();
                return done();
            },
            10s);
    }
    // What the popover's screens are given in the running application.
    ScreenContext screenContext() const {
        // The context holds plain pointers into the fixture, so what is built from it must not
        // outlive the test.
        ScreenContext context;
        context.delegate = app_.get();
        context.api = api_.get();
        context.settings = settings_.get();
        return context;
    }
};

// Takes one tab through a canceled sheet, a refused and then accepted password, and a new address.
// Codes and refreshes are checked after each step: one refresh on show, code 0 with no refresh for
// the cancel, neither for the refusal, then code 1 and one refresh for each accepted change.
TEST_F(AccountTabTest, SheetCancelEndsWithZeroAndSavingRefreshesOnce) {
    launch();
    signIn();
    const ScreenContext context = screenContext();
    AccountServices services = AccountServices::made(context);
    // Each refresh is the application's user update; count them on the way through.
    int refreshes = 0;
    // The original function is copied into the lambda before the assignment replaces it. Calling
    // services.updateUser from inside would make the lambda call itself without end. The wrapper
    // has to be in place before the tab is built from these services.
    services.updateUser = [&, update = services.updateUser](auto completion) {
        ++refreshes;
        update(std::move(completion));
    };
    AccountSettingsViewController tab(services);
    std::vector<int> codes;
    QObject::connect(&tab, &AccountSettingsViewController::sheetEnded,
                     [&](int code) { codes.push_back(code); });
    tab.show();
    EXPECT_EQ(refreshes, 1);
    // Lets the work started by the first refresh run for 50 ms before the labels are read.
    loop_.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(tab.usernameDataLabel->text(), "demo@halvane.test");
    EXPECT_EQ(tab.activeDeviceDataLabel->text(), "1 / 5");
    EXPECT_TRUE(tab.referFriendBox()->isVisible()) << "a paid plan";

    // Cancel: code 0, nothing sent, no refresh.
    tab.changePasswordAction();
    ASSERT_NE(tab.presentedSheet(), nullptr);
    // Canceling ends the sheet within the call, so the code is checked without turning the loop.
    tab.presentedSheet()->cancelAction();
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_EQ(refreshes, 1);

    // A refused change keeps the sheet open with its error; the corrected one closes it with code 1 and one
    // refresh.
    hv::test::LogCapture capture;
    // Both passwords are forbidden before either is typed, so the capture covers the whole
    // exchange, refusal included.
    capture.forbid("Wrong-pass1");
    capture.forbid("Brand-new1");
    tab.changePasswordAction();
    // The cast relies on the action just above having opened this kind of sheet; the address sheet
    // further down is fetched in the same way.
    auto* sheet = static_cast<ChangePasswordViewController*>(tab.presentedSheet());
    sheet->currentPasswordTextField()->setText("Wrong-pass1");
    sheet->newPasswordTextField()->setText("Brand-new1");
    sheet->newPasswordRetypeTextField()->setText("Brand-new1");
    sheet->saveAction();
    EXPECT_FALSE(sheet->saveButton()->isEnabled()) << "one request at a time";
    // Calls the action directly, past the disabled button. If it sent a second request, the count
    // of changes at the end would be 4 and not 3.
    sheet->saveAction();
    ASSERT_TRUE(runUntil([&] { return sheet->errorLabel()->isVisibleTo(sheet); }));
    EXPECT_EQ(sheet->errorLabel()->text(), "Could not change the password. Please try again later.");
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_EQ(refreshes, 1);
    // The new password and its repeat are still in their fields after the refusal, so correcting
    // the current one is enough.
    sheet->currentPasswordTextField()->setText("demo-password");
    sheet->saveAction();
    // The sheet closes on success, so its pointer is not used from here on.
    ASSERT_TRUE(runUntil([&] { return codes.size() == 2; }));
    EXPECT_EQ(codes[1], 1);
    EXPECT_EQ(refreshes, 2);

    // The new address shows once the service returns it (here the cached user has aged meanwhile).
    auto aged = *api_->cachedUser();
    // Moves the fetch time back by an hour, so the refresh after the save meets an old entry and
    // not one fetched moments ago.
    aged.fetchTime -= std::chrono::hours(1);
    api_->setCachedUser(aged);
    tab.changeEmailAction();
    auto* email = static_cast<ChangeEMailViewController*>(tab.presentedSheet());
    email->emailTextField()->setText("new@halvane.test");
    email->saveAction();
    ASSERT_TRUE(runUntil([&] { return codes.size() == 3; }));
    EXPECT_EQ(codes[2], 1);
    EXPECT_EQ(refreshes, 3);
    // The sheet ends before the refreshed user has arrived, so the label needs a wait of its own.
    EXPECT_TRUE(runUntil([&] { return tab.useremailDataLabel->text() == "new@halvane.test"; }));
    int changes = 0;
    // The comparison adds 1 for each PUT and 0 for other requests.
    for (const auto& r : emulator_->requests()) changes += r.method == "PUT";
    EXPECT_EQ(changes, 3) << "the refused change, the password and the address";
}

// "Logout" brings the popover up and signs out: the router then shows the sign-in screen.
TEST_F(AccountTabTest, LogoutSignsOutAndBringsThePopoverUp) {
    launch();
    signIn();
    const ScreenContext context = screenContext();
    AccountSettingsViewController tab(AccountServices::made(context));
    tab.show();
    // The token has to be there at the start, or its absence at the end would prove nothing.
    ASSERT_TRUE(Keychain::exists(app::AppDelegate::tokenKeychainService));
    // Launching and signing in may already have raised the popover, so the check compares with
    // this count and not with zero.
    const int popovers = statusbar_->popovers;
    tab.logoutButton()->click();
    EXPECT_EQ(statusbar_->popovers, popovers + 1);
    // The popover is raised within the click, while signing out finishes later. Both the user and
    // the stored token must be gone.
    EXPECT_TRUE(
        runUntil([&] { return !api_->user() && !Keychain::exists(app::AppDelegate::tokenKeychainService); }));
}

// Follows the reload flag through one round: opening the account page sets it, the next activation
// fetches the user and updates the open tab, and the flag is down again afterwards.
TEST_F(AccountTabTest, AfterTheAccountPageTheNextActivationShowsTheRefreshedPlan) {
    launch();
    signIn();
    const ScreenContext context = screenContext();
    AccountServices services = AccountServices::made(context);
    std::vector<ApiPage> opened;
    // Replaces the page opener before the tab is built, so the test records the page and no
    // browser is involved.
    services.openPage = [&](ApiPage page, bool) { opened.push_back(page); };
    AccountSettingsViewController tab(services);
    tab.show();
    // Waits for the first plan name, so that "Premium Plus" later is a real change on a tab
    // already filled.
    ASSERT_TRUE(runUntil([&] { return tab.planNameDataLabel->text() == "Premium"; }));

    tab.manageAccountAction();
    EXPECT_EQ(opened, std::vector<ApiPage>{ApiPage::account});
    EXPECT_TRUE(app_->reloadUser);
    // The plan changes on the web page; the user comes back to the application, the tab still open.
    auto changed = nlohmann::json::parse(R"({"id":70001,"user_name":"demo@halvane.test","active":1,
        "creationdate":"2023-03-01 09:30:00","user_email":"demo@halvane.test","activateddevices":"1",
        "subscription":{"type":"vpn","active":1,"days_left":280,"startdate":"2024-03-01 09:30:00",
        "enddate":"2030-03-01 09:30:00","product":{"id":12,"displayname_localization":{"strings":{},
        "default_string":"Premium Plus"},"plan":{"id":4,"features":[],"features_ids":[],"max_devices":10,
        "free":0},"recurring":true,"months":12}}})");
    // The answer must be in place before the activation below, which triggers the request. Its
    // device count of "1" and maximum of 10 give the "1 / 10" checked at the end.
    emulator_->script("GET", "users/me", {200, {}, changed.dump(), {}});
    app_->applicationDidBecomeActive();
    EXPECT_TRUE(runUntil([&] { return tab.planNameDataLabel->text() == "Premium Plus"; }));
    EXPECT_EQ(tab.activeDeviceDataLabel->text(), "1 / 10");
    EXPECT_FALSE(app_->reloadUser);
}

}  // namespace
}  // namespace hv::ui::test
