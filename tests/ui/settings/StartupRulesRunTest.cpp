// The start-up rules as the running application carries them out: rules set on the page reach the
// application shell (signed in against the service emulator) and the real connection manager over a
// scripted VPN core. Auto-connect connects to the best location for the smart rule after a restart; auto app
// launch starts the chosen desktop application (whose Exec writes a marker file) after a connection. The
// screen itself is what the application's detached window shows for its smart-rules entry.
#include <QTest>
#include <QTimer>
#include <fstream>

#include "app/AppStatusbar.h"
#include "connection/ConnectionManager.h"
#include "foundation/CacheLocationResolver.h"
#include "shell/AppFixture.h"
#include "shell/ManagedApp.h"
#include "support/qt/QtTestApp.h"
#include "ui/settings/AdvancedStartupRulesApplicationChooser.h"
#include "ui/settings/AdvancedStartupRulesViewController.h"
#include "ui/settings/SmartRulesContainerViewController.h"
#include "ui/statusbar/Statusbar.h"

namespace hv::app::test {
namespace {

namespace fs = std::filesystem;

class StartupRulesRunTest : public WithAppStatusbar<WithManagedApp<AppFixture>> {
  protected:
    void SetUp() override {
        hv::test::qtApp();
        settings_->setLocationResolver(&resolver_);
        makeManagedApp();
    }
    void TearDown() override {
        WithManagedApp::TearDown();
        settings_->setLocationResolver(nullptr);
    }

    // The core brings the requested tunnel up.
    void tunnelComesUp() {
        ASSERT_TRUE(runUntil([&] { return core_->connects == 1; })) << "the request never reached the core";
        core_->started(true, std::nullopt);
        core_->report(vpncore::VpnConnectionStatus::connecting);
        core_->report(vpncore::VpnConnectionStatus::connected);
        loop_.drain();
        ASSERT_TRUE(manager_->isCurrentlyConnected());
    }

    bool markerAppears() {
        return runUntil([&] { return fs::exists(marker_); }, 10s);
    }

    api::Caches& caches_ = api::Caches::shared();
    CacheLocationResolver resolver_{
        caches_, [this]() -> const DedicatedIPList& { return settings_->dedicatedIPs().dedicatedIPs(); }};
    fs::path marker_ = dir_.path() / "launched";
};

TEST_F(StartupRulesRunTest, RulesSetOnThePageConnectAfterARestartAndLaunchTheChosenApplication) {
    // An installed application whose start leaves a marker file.
    const fs::path apps = dir_.path() / "XDG_DATA_HOME" / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "org.example.Marker.desktop")
        << "[Desktop Entry]\nType=Application\nName=Marker\nExec=/usr/bin/touch " << marker_.string() << "\n";

    launch();
    manager_->didFinishInitializing();
    signIn();
    defaults_->set("trackingConsentStepFinished", true);  // the privacy question was answered

    {
        ui::SmartRulesServices services;
        services.settings = settings_.get();
        services.locations = &resolver_;
        services.track = [](analytics::TrackingEvent&) {};
        ui::AdvancedStartupRulesViewController page(services);
        page.show();
        QTest::mouseClick(page.autoConnectOnStartupButton, Qt::LeftButton);
        QTest::mouseClick(page.autoAppLaunchCheckBox, Qt::LeftButton);
        QTimer::singleShot(0, &page, [&] {
            auto* chooser = page.findChild<ui::AdvancedStartupRulesApplicationChooser*>();
            ASSERT_NE(chooser, nullptr);
            const auto found = chooser->list->findItems("Marker", Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            chooser->list->setCurrentItem(found[0]);
            chooser->accept();
        });
        QTest::mouseClick(page.selectApplicationButton, Qt::LeftButton);
    }
    ASSERT_TRUE(settings_->autoConnectOnStartup());
    ASSERT_EQ(settings_->startUpDefaultNetwork()->cacheId(), api::CacheId::none());

    // A connection the user makes launches the application.
    app_->performConnect(std::make_shared<LocationSmart>(), ConnectionInitiator::user);
    tunnelComesUp();
    EXPECT_TRUE(markerAppears()) << "the chosen application was not started";
    app_->performDisconnect();
    loop_.drain();
    fs::remove(marker_);

    // After a restart the start-up rule connects to the best location, and the application starts again.
    makeManagedApp();
    launch();
    manager_->didFinishInitializing();
    ASSERT_TRUE(runUntil([&] { return core_->connects == 1; }));
    EXPECT_EQ(manager_->initiatedBy(), ConnectionInitiator::smartRule);
    tunnelComesUp();
    EXPECT_TRUE(markerAppears());
}

TEST_F(StartupRulesRunTest, TheDetachedWindowsSmartRulesEntryShowsTheScreen) {
    launch();
    ui::Statusbar statusbar(appStatusbarOptions(manager_.get()));
    statusbar.showInDetachedWindow(ui::ContextItemIdentifier::smartRules);
    auto* window = statusbar.detachedContainer();
    ASSERT_NE(window, nullptr);
    auto* screen = qobject_cast<ui::SmartRulesContainerViewController*>(
        window->splitViewController().contentViewController()->shownController());
    ASSERT_NE(screen, nullptr) << "the smart-rules entry shows its screen";
    EXPECT_EQ(screen->navigatioBar->titleLabel()->text(), "Smart rules");
    statusbar.closeDetachedWindow();
}

}  // namespace
}  // namespace hv::app::test
