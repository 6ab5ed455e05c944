// The smart-rules screen as a user sees it on a private X server: the Wi-Fi rules page with known networks,
// then the start-up rules page with a location and an application chosen.
#include <QTest>
#include <fstream>

#include "foundation/CacheLocationResolver.h"
#include "foundation/LocationRecords.h"
#include "foundation/Locations.h"
#include "foundation/Settings.h"
#include "platform/qt/QtMainQueue.h"
#include "support/ProcessDefaults.h"
#include "support/TempDir.h"
#include "support/qt/Screenshot.h"
#include "ui/settings/AdvancedStartupRulesApplicationChooser.h"
#include "ui/settings/SmartRulesContainerViewController.h"

namespace hv::ui {
namespace {

class SmartRulesScreenshot : public test::XvfbTest {
  protected:
    void SetUp() override {
        test::XvfbTest::SetUp();
        if (IsSkipped()) return;
        MainQueue::install(&queue_);
        defaults_->removeAll();
        settings_.registerDefaults();
        settings_.setLocationResolver(&resolver_);
        services_.settings = &settings_;
        services_.locations = &resolver_;
        services_.track = [](analytics::TrackingEvent&) {};
    }
    void TearDown() override {
        settings_.setLocationResolver(nullptr);
        MainQueue::install(nullptr);
    }

    QtMainQueue queue_;
    std::shared_ptr<UserDefaults> defaults_ = test::processDefaults();
    NotificationCenter center_;
    Settings settings_{*defaults_, center_, Clock::system()};
    api::Caches caches_{std::nullopt};
    CacheLocationResolver resolver_{
        caches_, [this]() -> const DedicatedIPList& { return settings_.dedicatedIPs().dedicatedIPs(); }};
    SmartRulesServices services_;
    test::TempDir dir_;
};

TEST_F(SmartRulesScreenshot, WifiAndStartupRulesWithRulesListed) {
    settings_.setWifiKnownHotspots(
        {{"Home network", HotspotSecurity::encrypted, WifiJoinAction::ignore},
         {"Cafe Central", HotspotSecurity::none, WifiJoinAction::connect},
         {"Cafe Central", HotspotSecurity::encrypted, WifiJoinAction::ask},
         {"Airport free Wi-Fi", HotspotSecurity::none, WifiJoinAction::disconnect}});
    defaults_->set("trackingConsentStepFinished", true);
    defaults_->set("connectOnStartUp", true);
    // Auto app launch stays off: its controls show disabled, with the saved application.
    const auto germany = hv::test::country("DE");
    caches_.countries().add({germany, hv::test::country("FR")});
    settings_.favorites().add(germany->cacheId());
    settings_.setStartUpDefaultNetwork(std::make_shared<LocationCountry>(germany));
    {
        std::ofstream(dir_ / "icon.svg")
            << R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><circle cx="8" cy="8" r="7" fill="#3a8ee6"/><path d="M4 8h8M8 4v8" stroke="#fff" stroke-width="2"/></svg>)";
        app::DesktopApplicationLauncher::InstalledApplication browser{"org.example.Browser.desktop", {}};
        browser.entry.name = "Web Browser";
        browser.entry.icon = (dir_ / "icon.svg").string();
        settings_.setSavedStartupApplication(
            AdvancedStartupRulesApplicationChooser::savedApplication(browser));
    }

    SmartRulesContainerViewController screen(services_);
    screen.resize(790, 540);
    ASSERT_FALSE(test::screenshot(screen, "smart-rules-wifi").isNull());
    QTest::mouseClick(screen.startupRulesButton, Qt::LeftButton);
    ASSERT_FALSE(test::screenshot(screen, "smart-rules-startup").isNull());
}

}  // namespace
}  // namespace hv::ui
