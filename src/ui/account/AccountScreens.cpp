/*
 * Ties the account screens to the code that builds screens by storyboard and identifier. Each
 * entry stores a function that turns the ScreenContext it is given into an AccountServices and
 * passes that to a new screen. The settings window's account tab is not registered;
 * makeAccountTab() builds it in the same way, but with a parent.
 */
#include "ui/account/AccountScreens.h"

#include "ui/account/AccountSettingsViewController.h"
#include "ui/account/BlockingScreens.h"
#include "ui/account/LoginSignupViewController.h"
#include "ui/account/PrivacyViewController.h"
#include "ui/account/SetupScreens.h"

namespace hv::ui {

namespace {

template <class Screen>
void add(ScreenFactory& factory, const char* storyboard, const char* identifier) {
    // The lambda captures nothing, so the services come from the context of each request, not from
    // the moment of registration. The screen gets no parent here, so the receiver of the pointer
    // has to take it over.
    factory.add(storyboard, identifier, [](const ScreenContext& context) -> QWidget* {
        return new Screen(AccountServices::made(context));
    });
}

}  // namespace

void registerAccountScreens(ScreenFactory& factory) {
    add<PrivacyViewController>(factory, "Privacy", "PrivacyView");
    add<InstallVpnProfileViewController>(factory, "InstallVpnProfile", "InstallVpnProfileView");
    add<AllowKeychainAccessViewController>(factory, "AllowKeychainAccess", "AllowKeychainAccessView");
    add<HelperInstallationViewController>(factory, "HelperInstallation", "HelperInstallationView");
    add<ConnectionIssueViewController>(factory, "ConnectionIssue", "ConnectionIssueView");
    add<KillswitchViewController>(factory, "Killswitch", "KillswitchView");
    add<LoginSignupViewController>(factory, "LoginSignup", "LoginView");
    add<MaximumDevicesViewController>(factory, "MaximumDevices", "MaximumDevicesView");
    add<UpdateViewController>(factory, "Update", "UpdateView");
    add<RatelimitedViewController>(factory, "Ratelimited", "RatelimitedView");
}

QWidget* makeAccountTab(const ScreenContext& context, QWidget* parent) {
    return new AccountSettingsViewController(AccountServices::made(context), parent);
}

}  // namespace hv::ui
