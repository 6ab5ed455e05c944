// The popover's screen router: which screen each state shows, in the order the rules are tried, and that a
// screen already on view is never made again.
#include <QAction>

#include "api/core/Endpoint.h"
#include "foundation/AppNotificationName.h"
#include "platform/BundleInfo.h"
#include "support/qt/QtTestApp.h"
#include "ui/controls/HV8YellowButton.h"
#include "ui/main/ActivityScreenViewController.h"
#include "ui/main/MainContainerViewController.h"
#include "ui/main/MainFixture.h"
#include "ui/unsecured/RFC1918NetworkDetectionViewController.h"
#include "ui/unsecured/UnsecuredNetworkScreens.h"

namespace hv::ui::test {
namespace {

// Puts state into the fixture's manager, delegate, API cache and defaults, lets a
// MainContainerViewController evaluate it, and reads back the storyboard key of the screen it
// chose. Tests either arrange the state first and then call makeRouter(), or change it under a
// router already on view and let a later evaluation follow. That evaluation is deferred, so
// settle() has to run between a change and the check of its screen. Each test starts signed in.
// The running version is an override shared by the whole process, so TearDown clears it for the
// tests that follow.
class RouterTest : public MainFixture {
  protected:
    void SetUp() override { signIn(); }
    void TearDown() override { BundleInfo::overrideMain(std::nullopt); }

    // Gives back a router whose first evaluation is over, so its screen can be read at once. State
    // that this evaluation should see has to be arranged before the call. The caller owns the
    // router.
    std::unique_ptr<MainContainerViewController> makeRouter() {
        auto router = std::make_unique<MainContainerViewController>(context_);
        router->show();
        settle();
        return router;
    }
    // Starts from the current bundle information and changes the short version alone, so the other
    // fields keep their values.
    void setRunningVersion(const std::string& version) {
        BundleInfo info = BundleInfo::main();
        info.shortVersion = version;
        BundleInfo::overrideMain(info);
    }
    // Keeps the rest of a cached status and replaces only the Mac minimum; with no status cached
    // it starts from an empty one.
    void setMinimumVersion(const std::string& version) {
        auto status = api_->status().value_or(api::Status{});
        status.minVersion.mac = api::ClientVersion::fromString(version);
        api_->setCachedStatus(status);
    }
};

// Each row begins from the same quiet signed-in state, so its screen follows from what arrange()
// adds. Rows that add two pending steps at once fix which of the two is tried first.
TEST_F(RouterTest, EachStateShowsItsScreenInTheDecisionOrder) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string screen;
    };
    // Taken before the loop because the signed-out row removes the cached user; the reset puts
    // this copy back for each row.
    const auto user = api_->cachedUser();
    const std::vector<Row> rows = {
        {"signed in, nothing pending -> main", [] {}, "Main.MainView"},
        {"consent before the profile",
         [&] {
             // Both steps are pending here, and the expected Privacy screen shows that consent is
             // tried before the profile. The next row sets the profile flag alone and reaches its
             // screen.
             defaults_->set("trackingConsentStepFinished", false);
             manager_->setShowVpnProfileInstallView(true);
         },
         "Privacy.PrivacyView"},
        {"after consent, the profile", [&] { manager_->setShowVpnProfileInstallView(true); },
         "InstallVpnProfile.InstallVpnProfileView"},
        {"keychain before the helper",
         [&] {
             // Two flags again: the keychain screen has to win, though the helper flag alone leads
             // to the helper screen in the next row.
             manager_->setShowKeychainAccessView(true);
             manager_->setShowHelperInstallView(true);
         },
         "AllowKeychainAccess.AllowKeychainAccessView"},
        {"helper", [&] { manager_->setShowHelperInstallView(true); },
         "HelperInstallation.HelperInstallationView"},
        {"busy", [&] { delegate_->setInActivity(true, true); }, "ActivityScreen.ActivityScreenView"},
        {"connection issue", [&] { delegate_->setHasConnectionIssue(true); },
         "ConnectionIssue.ConnectionIssueView"},
        {"unsecured network", [&] { delegate_->isRFC1918VulnerableNetworkDetected = true; },
         "RFC1918NetworkDetection.RFC1918NetworkDetection"},
        {"dead tunnel without the kill-switch flag", [&] { core_->dead = true; },
         "Killswitch.KillswitchView"},
        {"kill-switch flag", [&] { manager_->setKillswitchActive(true); }, "Killswitch.KillswitchView"},
        {"signed out", [&] { api_->setCachedUser(std::nullopt); }, "LoginSignup.LoginView"},
        {"running 3.2.0, minimum 3.10.0 -> update",
         [&] {
             // The parts have to be compared as numbers: 2 is less than 10, so 3.2.0 is too old.
             // Compared as text, "3.10.0" would sort before "3.2.0" and no update would be asked
             // for.
             setRunningVersion("3.2.0");
             setMinimumVersion("3.10.0");
         },
         "Update.UpdateView"},
        {"running 3.10.0, minimum 3.10.0 -> main",
         [&] {
             // The boundary case: a version equal to the minimum is still allowed.
             setRunningVersion("3.10.0");
             setMinimumVersion("3.10.0");
         },
         "Main.MainView"},
        {"rate-limited servers", [&] { api_->setRateLimit(api::Endpoint::servers, 60); },
         "Ratelimited.RatelimitedView"},
        {"expired rate limit -> main",
         [&] {
             // A limit of one second, followed by a wait of 1100 ms, has run out by the time the
             // router is made.
             api_->setRateLimit(api::Endpoint::servers, 1);
             settle(1100);
         },
         "Main.MainView"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The reset undoes whatever an earlier row left, and it has to come before arrange(), or
        // it would wipe out the row's own state.
        defaults_->set("trackingConsentStepFinished", true);
        manager_->setShowVpnProfileInstallView(false);
        manager_->setShowKeychainAccessView(false);
        manager_->setShowHelperInstallView(false);
        manager_->setKillswitchActive(false);
        delegate_->setInActivity(false, true);
        delegate_->setHasConnectionIssue(false);
        delegate_->isRFC1918VulnerableNetworkDetected = false;
        core_->dead = false;
        api_->setCachedUser(user);
        api_->setCachedStatus(std::nullopt);
        // Zero replaces a limit left by an earlier row, such as the 60 of the rate-limited one.
        api_->setRateLimit(api::Endpoint::servers, 0);
        BundleInfo::overrideMain(std::nullopt);
        row.arrange();

        auto router = makeRouter();
        EXPECT_EQ(router->currentStoryboardID(), row.screen);
        // Fatal, because the next line dereferences the pointer.
        ASSERT_NE(router->shownViewController(), nullptr);
        EXPECT_TRUE(router->shownViewController()->isVisible());
    }
}

// The stored text decides both the protocol the screen reports and the label of its first button.
// Of these rows only the exact text "wireguard" gives "Switch Now".
TEST_F(RouterTest, TheUnsecuredNetworkScreenOffersTheFixOfTheStoredProtocol) {
    // The application's own screen under its key, as the running application registers it.
    registerUnsecuredNetworkScreens(ScreenFactory::shared());
    delegate_->isRFC1918VulnerableNetworkDetected = true;
    struct Row {
        // An empty optional stands for a key that is absent from the defaults, which is not the
        // same as an unknown text.
        std::optional<std::string> stored;
        vpncore::VPNProtocol configured;
        const char* fix;
    };
    using V = vpncore::VPNProtocol;
    // The stored text is matched with its case: "wireguard" gives wireguard, while "WireGuard"
    // falls back to ikev2, the same result as for no stored value.
    const Row rows[] = {
        {"wireguard", V::wireguard, "Switch Now"},      {"ipsec", V::ikev2, "Disable Now"},
        {"openvpn_tcp", V::openvpn_tcp, "Disable Now"}, {"auto", V::auto_, "Disable Now"},
        {"WireGuard", V::ikev2, "Disable Now"},  // unknown text: the default protocol
        {std::nullopt, V::ikev2, "Disable Now"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored.value_or("(none)"));
        if (row.stored) {
            defaults_->set("selectedProtocol", *row.stored);
        } else {
            // The value of the row before is still stored, so the key has to be removed to get the
            // case without one.
            defaults_->remove("selectedProtocol");
        }
        auto router = makeRouter();
        ASSERT_EQ(router->currentStoryboardID(), "RFC1918NetworkDetection.RFC1918NetworkDetection");
        // The cast gives null if the key produced some other widget, so the assertion below also
        // proves that the application's own screen was made.
        auto* screen = qobject_cast<RFC1918NetworkDetectionViewController*>(router->shownViewController());
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->apiProtocol(), row.configured);
        EXPECT_EQ(screen->cta1Button()->titleString(), row.fix);
    }
}

TEST_F(RouterTest, TheDeviceLimitScreenStaysWhateverHappens) {
    auto router = makeRouter();
    router->showMaximumDevicesView("demo@halvane.test", "demo-password");
    ASSERT_EQ(router->currentStoryboardID(), "MaximumDevices.MaximumDevicesView");
    // Each of these states would lead elsewhere without the device-limit screen: the kill-switch
    // flag to Killswitch, a missing user to LoginView. The posts then ask for a new evaluation
    // while both hold.
    manager_->setKillswitchActive(true);
    api_->setCachedUser(std::nullopt);
    center_.post("UserDidLogout");
    center_.post(::hv::UI::updateNecesaey);
    settle();
    EXPECT_EQ(router->currentStoryboardID(), "MaximumDevices.MaximumDevicesView");
    // The count catches a screen that was torn down and made again under the same key, which the
    // key alone would not show.
    EXPECT_EQ(made_["MaximumDevices.MaximumDevicesView"], 1);
}

TEST_F(RouterTest, RepeatedEvaluationsMakeEachScreenOnceAndChangesAreFollowed) {
    auto router = makeRouter();
    auto* main = router->shownViewController();
    // Twenty direct evaluations and twenty requested by notification; the same pointer afterwards
    // means that the main screen was kept, not replaced by an equal one.
    for (int i = 0; i < 20; ++i) router->updateView();
    for (int i = 0; i < 20; ++i) center_.post(::hv::UI::updateNecesaey);
    settle();
    EXPECT_EQ(router->shownViewController(), main);

    // The delegate's connection issue and a new error are followed, each once.
    delegate_->setHasConnectionIssue(true);
    // Setting the same value a second time must not lead to a second screen; the count of 1 below
    // checks this.
    delegate_->setHasConnectionIssue(true);
    EXPECT_EQ(router->currentStoryboardID(), "Main.MainView");  // re-evaluated later, not inside the setter
    settle();
    EXPECT_EQ(router->currentStoryboardID(), "ConnectionIssue.ConnectionIssueView");
    EXPECT_EQ(made_["ConnectionIssue.ConnectionIssueView"], 1);
    delegate_->setHasConnectionIssue(false);
    settle();
    EXPECT_EQ(router->currentStoryboardID(), "Main.MainView");

    // Busy: the activity screen is on view, the main screen stays the current one behind it.
    auto* current = router->currentViewController();
    delegate_->setInActivity(true, false);
    settle();
    EXPECT_EQ(router->currentStoryboardID(), "ActivityScreen.ActivityScreenView");
    EXPECT_NE(dynamic_cast<ActivityScreenViewController*>(router->shownViewController()), nullptr);
    EXPECT_EQ(router->currentViewController(), current);
    // The main screen is behind the activity screen now, yet it has to follow the container's size
    // so that it fits when it comes back.
    router->resize(360, 560);
    EXPECT_EQ(current->size(), router->containerView()->size());

    // A key that makes nothing leaves the screen on view.
    EXPECT_EQ(router->showViewController("Nowhere", "NoView", true), nullptr);
    EXPECT_EQ(router->currentStoryboardID(), "ActivityScreen.ActivityScreenView");
}

// The status bar holds one keep-open entry while the sign-in screen is on view, and the entry has
// to go once the router moves on to the main screen.
TEST_F(RouterTest, TheSignInScreenKeepsThePopoverOpenWhileOnView) {
    api_->setCachedUser(std::nullopt);
    auto router = makeRouter();
    ASSERT_EQ(router->currentStoryboardID(), "LoginSignup.LoginView");
    EXPECT_EQ(statusbar_->keepOpen.size(), 1u);
    signIn();
    center_.post(::hv::UI::updateNecesaey);
    settle();
    EXPECT_EQ(router->currentStoryboardID(), "Main.MainView");
    EXPECT_TRUE(statusbar_->keepOpen.empty());
}

TEST_F(RouterTest, MenuItemsNameTheProductAndNeedASignedInUserForTheAccount) {
    auto router = makeRouter();
    auto check = [&](bool signedIn) {
        // A name missing from the menu reads as false in this map, so the signed-in pass, which
        // expects true for all four names, also proves that the items exist.
        std::map<QString, bool> enabled;
        for (auto* item : router->settingsMenu()->actions()) {
            if (item->isSeparator()) continue;
            enabled[item->objectName()] = router->validateMenuItem(*item);
            if (item->objectName() == "quitMenuItem") {
                EXPECT_EQ(item->text(), "Quit Halvane VPN");
            }
        }
        EXPECT_EQ(enabled["accountSettingsMenuItem"], signedIn);
        EXPECT_EQ(enabled["logoutSettingsMenuItem"], signedIn);
        EXPECT_TRUE(enabled["preferencesMenuItem"]);
        EXPECT_TRUE(enabled["quitMenuItem"]);
    };
    check(true);
    // The router is neither rebuilt nor settled here: validateMenuItem() has to answer by the user
    // cached at the moment of the call.
    api_->setCachedUser(std::nullopt);
    check(false);
}

}  // namespace
}  // namespace hv::ui::test
