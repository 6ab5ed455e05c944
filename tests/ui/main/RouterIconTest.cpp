// The router's status-icon reset, in the launched application (its status item exists only after the launch):
// the sign-in, busy and main screens put the icon back to the tunnel's state, the set-up and warning screens
// keep the one the connection manager set.
#include <QApplication>

#include "shell/ManagedApp.h"
#include "support/qt/QtTestApp.h"
#include "ui/main/MainContainerViewController.h"
#include "ui/main/MainScreens.h"
#include "ui/main/ScreenFactory.h"

namespace hv::ui::test {
namespace {

using namespace std::chrono_literals;
using Icon = connection::StatusIconState;
using vpncore::VpnConnectionStatus;

class RouterIconTest : public app::test::WithManagedApp<app::test::AppFixture> {
  protected:
    void SetUp() override {
        hv::test::qtApp();
        makeManagedApp();
        auto& factory = ScreenFactory::shared();
        registerMainScreens(factory);
        for (const auto& [storyboard, identifier] :
             {std::pair{"HelperInstallation", "HelperInstallationView"},
              {"ConnectionIssue", "ConnectionIssueView"},
              {"LoginSignup", "LoginView"}})
            factory.add(storyboard, identifier, [](const ScreenContext&) -> QWidget* { return new QWidget; });
        defaults_->set("trackingConsentStepFinished", true);
        launch();
        manager_->didFinishInitializing();
        signIn();
        context_.delegate = app_.get();
        context_.manager = manager_.get();
        context_.api = api_.get();
        context_.settings = settings_.get();
        context_.center = &center_;
    }
    void settle() {
        loop_.runUntil(
            [] {
                QApplication::processEvents();
                return false;
            },
            50ms);
    }

    ScreenContext context_;
};

TEST_F(RouterIconTest, LeavingForTheSignInBusyOrMainScreenResetsTheIconByTheTunnel) {
    ASSERT_NE(app_->appStatusbar(), nullptr);
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string screen;
        std::vector<Icon> icons;  // what the router set on its first evaluation
    };
    const auto user = api_->cachedUser();
    const std::vector<Row> rows = {
        {"main, disconnected", [] {}, "Main.MainView", {Icon::normal}},
        // (The main screen while connected would start the process-wide bandwidth monitor on this
        // fixture's clock.)
        {"busy, connected",
         [&] {
             core_->report(VpnConnectionStatus::connected);
             app_->setInActivity(true, true);
         },
         "ActivityScreen.ActivityScreenView",
         {Icon::connected}},
        {"signed out, connected",
         [&] {
             core_->report(VpnConnectionStatus::connected);
             api_->setCachedUser(std::nullopt);
         },
         "LoginSignup.LoginView",
         {Icon::connected}},
        {"busy",
         [&] { app_->setInActivity(true, true); },
         "ActivityScreen.ActivityScreenView",
         {Icon::normal}},
        // A set-up step keeps the error icon the connection manager set for it.
        {"helper to install",
         [&] { manager_->setShowHelperInstallView(true); },
         "HelperInstallation.HelperInstallationView",
         {}},
        {"connection issue",
         [&] { app_->setHasConnectionIssue(true); },
         "ConnectionIssue.ConnectionIssueView",
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        core_->report(VpnConnectionStatus::disconnected);
        manager_->setShowHelperInstallView(false);
        app_->setInActivity(false, true);
        app_->setHasConnectionIssue(false);
        api_->setCachedUser(user);
        row.arrange();
        settle();
        statusbar_->icons.clear();
        MainContainerViewController router(context_);
        router.show();
        EXPECT_EQ(router.currentStoryboardID(), row.screen);
        EXPECT_EQ(statusbar_->icons, row.icons);
        router.hide();
        settle();
    }
}

}  // namespace
}  // namespace hv::ui::test
