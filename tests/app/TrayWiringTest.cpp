// The status item as the application wires it, on the offscreen platform, with the real application delegate
// against the service emulator: the detached menu's refer-a-friend button, the desktop's activation, and a
// sign-in that outlives the popover it started in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include "app/AppStatusbar.h"
#include "shell/AppFixture.h"
#include "support/qt/QtTestApp.h"
#include "ui/account/LoginSignupViewController.h"
#include "ui/main/MainContainerViewController.h"
#include "ui/statusbar/LeftMenueViewController.h"

namespace hv::app::test {
namespace {

// The demo user as the service answers it after a change of plan on the web page.
std::string userWithPlan(const std::string& plan) {
    return R"({"id":70001,"user_name":"demo@halvane.test","creationdate":"2023-03-01 09:30:00",)"
           R"("user_email":"demo@halvane.test","active":1,"activateddevices":"1","subscription":)"
           R"({"type":"vpn","active":1,"days_left":280,"startdate":"2024-03-01 09:30:00",)"
           R"("enddate":"2030-03-01 09:30:00","product":{"id":12,"displayname_localization":)"
           R"({"strings":{"en":")" +
           plan + R"("},"default_string":")" + plan +
           R"("},"plan":{"id":3,"features":[],"features_ids":[],"max_devices":5,"free":0},)"
           R"("recurring":true,"months":12}}})";
}

class TrayWiringTest : public WithAppStatusbar<AppFixture> {
  protected:
    TrayWiringTest() { hv::test::qtApp(); }

    // The application's status item on the window button, with a plain main screen or the application's
    // router and screens.
    ui::Statusbar& makeStatusbar(bool popoverScreens = false) {
        statusbar = std::make_unique<ui::Statusbar>(appStatusbarOptions(nullptr, popoverScreens));
        statusbar->setCanShowPopover(true);
        return *statusbar;
    }

    // Whether a new detached window's menu offers refer-a-friend.
    bool referFriendOffered() {
        statusbar->closeDetachedWindow();
        statusbar->showDetachedWindow(std::nullopt);
        auto* window = statusbar->detachedContainer();
        return window && !window->splitViewController().sideViewController()->referFriend()->isHidden();
    }

    std::unique_ptr<ui::Statusbar> statusbar;
};

TEST_F(TrayWiringTest, ReferAFriendIsOfferedUnlessTheSignedInPlanIsFree) {
    launch();
    makeStatusbar();
    EXPECT_FALSE(app_->shouldHideReferAFriend());
    EXPECT_TRUE(referFriendOffered()) << "signed out";
    signIn();
    EXPECT_TRUE(referFriendOffered()) << "a paid plan";

    // The same user on a free plan, as the API holds it.
    auto free = *api_->user();
    free.subscription.product.plan.isFree = true;
    api_->setCachedUser(api::API::CachedUser{free, {}});
    EXPECT_TRUE(app_->shouldHideReferAFriend());
    EXPECT_FALSE(referFriendOffered()) << "a free plan";
    statusbar->closeDetachedWindow();
}

TEST_F(TrayWiringTest, ThePopoverShownAgainFetchesTheUserAfterTheAccountPage) {
    launch();
    signIn();
    auto& bar = makeStatusbar();
    const auto fetches = [&] { return emulatorRequests("/hv/users/me").size(); };

    // Nothing to fetch: showing the popover only logs.
    auto before = fetches();
    bar.showPopover();
    pump([] { return false; }, 1s);  // time for a fetch to start and end
    EXPECT_EQ(fetches(), before);
    bar.mainPopover().closePopover();
    // The desktop: the focus went to the browser.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);

    // The account page was opened (the account tab sets the flag), and the plan changed there.
    app_->reloadUser = true;
    emulator_->script("GET", "users/me", {200, {}, userWithPlan("Premium Plus"), {}});
    before = fetches();
    bar.showPopover();
    EXPECT_TRUE(app_->inActivity()) << "busy while the user is fetched";
    ASSERT_TRUE(pump([&] { return !app_->reloadUser; }));
    EXPECT_FALSE(app_->inActivity());
    EXPECT_EQ(fetches(), before + 1);
    ASSERT_TRUE(api_->user() && api_->user()->subscription.product.displayName);
    EXPECT_EQ(api_->user()->subscription.product.displayName->defaultName, "Premium Plus");

    // Opening a window of ours while the popover is up is the same activation: no second fetch.
    app_->reloadUser = true;
    before = fetches();
    bar.showPreferences(0);
    pump([] { return false; }, 1s);  // time for a fetch to start and end
    EXPECT_EQ(fetches(), before);
    if (auto* settings = bar.preferencesWindowController()) settings->close();
    bar.mainPopover().closePopover();
}

// The popover's router while it is open.
ui::MainContainerViewController* router(ui::Statusbar& bar) {
    return qobject_cast<ui::MainContainerViewController*>(bar.mainPopover().contentViewController());
}

TEST_F(TrayWiringTest, ASignInAnsweredAfterThePopoverClosedLeavesTheNextPopoverOnTheMainScreen) {
    defaults_->set("trackingConsentStepFinished", true);
    launch();
    auto& bar = makeStatusbar(true);
    bar.showPopover();
    ASSERT_TRUE(
        pump([&] { return router(bar) && router(bar)->currentStoryboardID() == "LoginSignup.LoginView"; }));
    auto* login = qobject_cast<ui::LoginSignupViewController*>(router(bar)->currentViewController());
    ASSERT_TRUE(login);
    login->userNameField()->setStringValue("demo@halvane.test");
    login->passwordFieldBottom()->setStringValue("demo-password");
    login->mainButtonAction();
    EXPECT_TRUE(app_->inActivity());
    QApplication::processEvents();  // the router's evaluation: the spinner
    EXPECT_EQ(router(bar)->shownViewController()->objectName(), "ActivityScreenView");

    // The user closes the popover while the answer is on its way: the router and its screens go (the
    // sign-in's answer waits on the fixture's loop, which has not run since the request left).
    QPointer<QWidget> closed = router(bar);
    bar.mainPopover().performClose();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(closed) << "the closed popover's router is gone";

    ASSERT_TRUE(pump([&] { return api_->user().has_value(); }));
    pump([] { return false; }, 100ms);  // the status call that follows
    EXPECT_FALSE(app_->inActivity()) << "the finished sign-in left the application busy";

    bar.showPopover();
    ASSERT_TRUE(pump([&] { return router(bar) && !router(bar)->currentStoryboardID().empty(); }));
    pump([] { return false; }, 100ms);  // a later evaluation would show the spinner over it
    EXPECT_EQ(router(bar)->currentStoryboardID(), "Main.MainView");
    EXPECT_EQ(router(bar)->shownViewController(), router(bar)->currentViewController())
        << "the activity screen is on view";
    bar.mainPopover().closePopover();
}

}  // namespace
}  // namespace hv::app::test
