// The settings pages as the application wires them and as a user reaches them (the menus' tab indexes, the
// connection-issue screen's "Check connection"), with the real application delegate against the service
// emulator: the Debug page's support report goes to the emulator's report service and its code reaches the
// clipboard; "Rate-limit all" holds the detached window's country list back with its countdown; "Reset all"
// with a sign-out the service never answers still removes the token and the preferences at once and quits
// after the bounded wait.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPushButton>

#include "app/AppStatusbar.h"
#include "app/ui/SettingsWiring.h"
#include "connection/probes/Responders.h"
#include "feedback/FeedbackDeployment.h"
#include "foundation/Keychain.h"
#include "shell/AppFixture.h"
#include "support/Netns.h"
#include "support/qt/QtTestApp.h"
#include "ui/account/BlockingScreens.h"
#include "ui/locations/CountrySelectionViewController.h"
#include "ui/locations/RateLimitedlView.h"
#include "ui/settings/CheckConnectionViewController.h"
#include "ui/settings/DebugSettingsViewController.h"
#include "ui/settings/SettingsTabViewController.h"
#include "ui/statusbar/Statusbar.h"

namespace hv::app::test {
namespace {

class SettingsWiringTest : public WithAppStatusbar<AppFixture> {
  protected:
    SettingsWiringTest() {
        hv::test::qtApp();
        feedback::FeedbackDeployment deployment;
        deployment.apiHost = emulator_->hostAndPort();
        deployment.reportServiceUrl = "https://" + emulator_->hostAndPort() + "/api/v2/report";
        deployment.caBundlePath = pki_.root().cert.string();
        feedback::FeedbackDeployment::setCurrent(deployment);
    }
    ~SettingsWiringTest() override {
        delete window_;
        feedback::FeedbackDeployment::setCurrent({});
    }

    // The Debug page in a window, over the application's services.
    ui::DebugSettingsViewController& debugPage(
        const std::function<void(ui::SettingsServices&)>& adjust = {}) {
        ui::ScreenContext context;
        context.delegate = app_.get();
        context.api = api_.get();
        context.settings = settings_.get();
        context.center = &center_;
        auto services = makeSettingsServices(context);
        if (adjust) adjust(services);
        window_ = new QWidget;
        window_->resize(900, 600);
        auto* page = new ui::DebugSettingsViewController(services, window_);
        window_->show();
        return *page;
    }

    QWidget* window_ = nullptr;
};

TEST_F(SettingsWiringTest, SupportReportGoesToTheReportServiceAndItsCodeToTheClipboard) {
    launch();
    std::vector<std::string> opened;
    auto& page = debugPage([&](ui::SettingsServices& services) {
        services.openUrl = [&](const std::string& url) { opened.push_back(url); };
    });
    QGuiApplication::clipboard()->setText("before");
    page.sendCSIButton->click();
    ASSERT_TRUE(pump([&] { return page.presentedAlert() != nullptr; }, 60s));
    // The report is finished without waiting for the answer.
    ASSERT_TRUE(pump([&] {
        const auto reports = emulator_->support().reports();
        return reports.size() == 1 && reports.begin()->second.finished;
    }));
    const auto reports = emulator_->support().reports();
    const std::string code = reports.begin()->first;
    EXPECT_FALSE(reports.begin()->second.texts.empty()) << "the collected sections were added";
    EXPECT_EQ(page.presentedAlert()->informativeText().toStdString(),
              "CSI ID: " + code + "\nThe id was copied to the clipboard.");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), code);

    // "Open Report" opens the report's page on the service's site.
    const auto buttons = page.presentedAlert()->buttons();
    ASSERT_EQ(buttons.size(), 2);
    for (auto* button : buttons)
        if (button->text() == "Open Report") button->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), "https://" + emulator_->hostAndPort() + "/report/" + code);
    EXPECT_TRUE(page.sendCSIButton->isEnabled());
    EXPECT_FALSE(window_->isVisible()) << "the settings window closes with the alert";
}

TEST_F(SettingsWiringTest, ResetWithASignOutNeverAnsweredRemovesTheTokenAndPreferencesThenQuits) {
    launch();
    signIn();
    ASSERT_TRUE(Keychain::exists(AppDelegate::tokenKeychainService));
    settings_->setSelectedProtocol("wireguard");
    // The sign-out is answered only long after the reset's wait.
    const std::string signOut = "users/me/access_tokens/" + api_->token();
    emulator_->script("DELETE", signOut, {200, {}, "", 8s});
    auto& page = debugPage();
    const auto start = std::chrono::steady_clock::now();
    page.resetAllButton->click();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(Keychain::exists(AppDelegate::tokenKeychainService)) << "removed at once, not at the answer";
    EXPECT_FALSE(defaults_->hasStoredValue("selectedProtocol"));
    EXPECT_TRUE(terminateAnswers_.empty());
    ASSERT_TRUE(pump([&] { return !terminateAnswers_.empty(); }, 7s));
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(terminateAnswers_, std::vector<bool>{true});
    EXPECT_GE(waited.count(), 4.5) << "the sign-out gets its bounded wait";
    EXPECT_EQ(emulatorRequests("/hv/" + signOut).size(), 1u) << "the sign-out was sent";
}

TEST_F(SettingsWiringTest, RateLimitAllHoldsTheCountryListBackWithItsCountdown) {
    launch();
    signIn();
    auto& page = debugPage();
    page.rateLimitButton->click();

    // The detached window's country list, fetching through the application delegate.
    ui::LocationScreenContext context;
    context.handler = app_.get();
    context.api = api_.get();
    context.settings = settings_.get();
    context.center = &center_;
    // The API's limits run on the system's clock, as the application's lists do.
    context.clock = &Clock::system();
    const auto fetches = [&] { return emulatorRequests("/hv/servers").size(); };
    const auto before = fetches();
    ui::CountrySelectionViewController countries(ui::CountrySelectionViewController::Kind::countries,
                                                 context);
    countries.show();
    ASSERT_TRUE(pump([&] { return countries.rateLimitedlView()->isCounting(); }, 5s));
    EXPECT_FALSE(countries.rateLimitedlView()->isHidden());
    const QString text = countries.rateLimitedlView()->textField()->text();
    EXPECT_TRUE(text.contains("30 seconds") || text.contains("29 seconds")) << text.toStdString();
    EXPECT_EQ(fetches(), before) << "the limited request never left";
    EXPECT_TRUE(countries.tableItems().empty());
}

TEST_F(SettingsWiringTest, MenusAndTheConnectionIssueScreenOpenTheirTab) {
    if (!hv::test::requireRoot()) return;
    launch();
    signIn();
    // The menus' actions ask the status item for their tab.
    app_->showPreferencesAction();
    app_->showAccountAction();
    EXPECT_EQ(statusbar_->preferences, (std::vector<int>{0, 1}));

    // The application's status item shows the settings window on them.
    auto bar = std::make_shared<ui::Statusbar>(appStatusbarOptions());
    const auto current = [&] {
        auto* tabs = static_cast<ui::SettingsTabViewController*>(
            bar->preferencesWindowController()->contentViewController());
        return tabs->tabView->tabText(tabs->tabView->currentIndex());
    };
    bar->showPreferences(0);
    EXPECT_EQ(current(), "General");
    bar->showPreferences(1);
    EXPECT_EQ(current(), "Account");
    bar->preferencesWindowController()->close();

    // "Check connection" on a machine without a network (a namespace of its own with no route): the window
    // opens on the Connection tab and the check runs at once, ending at reachability.
    hv::test::NetnsFixture namespaces;
    connection::test::ScopedNetns offline(namespaces.addNamespace("offline"));
    ui::AccountServices account;
    account.statusbar = bar;
    ui::ConnectionIssueViewController issue(account);
    issue.show();
    issue.actionButton()->click();
    EXPECT_EQ(current(), "Connection");
    auto* tabs = static_cast<ui::SettingsTabViewController*>(
        bar->preferencesWindowController()->contentViewController());
    auto* check = dynamic_cast<ui::CheckConnectionViewController*>(tabs->connectionTab);
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isRunning()) << "reachability answers at once";
    EXPECT_TRUE(check->reachabilityResultLabel->isVisibleTo(check));
    EXPECT_EQ(check->reachabilityResultLabel->text(), "FAILED");
    EXPECT_FALSE(check->internetTitleLabel->isVisibleTo(check));
    bar->preferencesWindowController()->close();
}

}  // namespace
}  // namespace hv::app::test
