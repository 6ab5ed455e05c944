// The shell with the real connection manager between it and a scripted VPN core: a best-location request
// reaches the core, the connected tunnel answers the request, and quitting with it up stops it first.
#include "shell/ManagedApp.h"

namespace hv::app::test {
namespace {

class AppManagerTest : public WithManagedApp<AppFixture> {
  protected:
    void SetUp() override { makeManagedApp(); }
};

TEST_F(AppManagerTest, BestLocationConnectsThroughTheManagerAndQuitStopsTheTunnel) {
    launch();
    EXPECT_EQ(statusbar_->popovers, 0);  // the core has not finished initialising
    manager_->didFinishInitializing();
    EXPECT_EQ(statusbar_->popovers, 1);
    signIn();

    app_->performConnect(std::make_shared<LocationSmart>(), ConnectionInitiator::user);
    ASSERT_TRUE(runUntil([&] { return core_->connects == 1; })) << "the request never reached the core";
    core_->started(true, std::nullopt);
    core_->report(vpncore::VpnConnectionStatus::connecting);
    core_->report(vpncore::VpnConnectionStatus::connected);
    loop_.drain();
    EXPECT_TRUE(manager_->isCurrentlyConnected());
    EXPECT_FALSE(app_->lastConnectionErrorMessage());
    ASSERT_FALSE(statusbar_->icons.empty());
    EXPECT_EQ(statusbar_->icons.back(), connection::StatusIconState::connected);

    app_->applicationShouldTerminate();
    EXPECT_EQ(quitAlert_->shown, 1);
    ASSERT_TRUE(runUntil([&] { return !terminateAnswers_.empty(); }));
    EXPECT_EQ(terminateAnswers_, std::vector<bool>{true});
    EXPECT_GE(core_->disconnects, 1);
    EXPECT_FALSE(manager_->isCurrentlyConnected());
}

// A request that needs a set-up step (WireGuard without the helper) asks the status item to come up through
// its own rule (nothing while the detached window is open) rather than forcing the popover open.
TEST_F(AppManagerTest, ASetUpStepAsksTheStatusItemToOpenAndForcesNothing) {
    launch();
    manager_->didFinishInitializing();
    signIn();
    defaults_->set("selectedProtocol", std::string("wireguard"));
    statusbar_->detached = true;
    statusbar_->canShow = false;
    const int popovers = statusbar_->popovers;

    app_->performConnect(std::make_shared<LocationSmart>(), ConnectionInitiator::user);
    ASSERT_TRUE(runUntil([&] { return manager_->showHelperInstallView(); }));
    loop_.drain();
    EXPECT_EQ(statusbar_->openClients, 1);
    EXPECT_EQ(statusbar_->popovers, popovers);
    EXPECT_FALSE(statusbar_->canShow);
    EXPECT_TRUE(statusbar_->detached);
    EXPECT_EQ(core_->connects, 0);
}

}  // namespace
}  // namespace hv::app::test
