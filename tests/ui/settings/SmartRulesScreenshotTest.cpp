// The smart-rules screen as a user sees it on a private X server: the Wi-Fi rules page with known networks,
// then the start-up rules page with a location and an application chosen.
#include <QLabel>
#include <QTest>
#include <fstream>
#include <set>

#include "foundation/CacheLocationResolver.h"
#include "foundation/LocationRecords.h"
#include "foundation/Locations.h"
#include "foundation/Settings.h"
#include "platform/qt/QtMainQueue.h"
#include "support/ProcessDefaults.h"
#include "support/TempDir.h"
#include "support/qt/Screenshot.h"
#include "ui/settings/AdvancedStartupRulesApplicationChooser.h"
#include "ui/settings/AdvancedStartupRulesViewController.h"
#include "ui/settings/AdvancedWifiRulesViewController.h"
#include "ui/settings/SmartRulesContainerViewController.h"
#include "ui/settings/SmartRulesTabViewController.h"

namespace hv::ui {
namespace {

// How many colours the picture holds inside the area (in widget points): 1 means only a background.
int paintedColours(const QImage& image, const QRect& area) {
    const double dpr = image.devicePixelRatio();
    // Clipping to the picture keeps pixel() within valid coordinates. An area wholly outside
    // leaves an empty rectangle, the loops do not run and the result is 0.
    const QRect inside = QRect(area.topLeft() * dpr, area.size() * dpr).intersected(image.rect());
    std::set<QRgb> colours;
    // bottom() and right() are the last pixels inside the rectangle, hence the <= in both loops.
    // An area at (10, 5) of size 100 by 20 at a ratio of 2 is read from row 10 to row 49.
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) colours.insert(image.pixel(x, y));
    return int(colours.size());
}

class SmartRulesScreenshot : public hv::test::XvfbTest {
  protected:
    void SetUp() override {
        hv::test::XvfbTest::SetUp();
        if (IsSkipped()) return;
        MainQueue::install(&queue_);
        // These defaults are shared by the whole process, so values left by an earlier test are
        // removed before this one registers and stores its own.
        defaults_->removeAll();
        settings_.registerDefaults();
        settings_.setLocationResolver(&resolver_);
        services_.settings = &settings_;
        services_.locations = &resolver_;
        // Tracking events are dropped, but the callback is still set so that the pages have
        // something to call.
        services_.track = [](analytics::TrackingEvent&) {};
    }
    void TearDown() override {
        // The settings and the global main queue hold pointers to members of this fixture. Both
        // are cleared here, before resolver_ and queue_ are destroyed.
        settings_.setLocationResolver(nullptr);
        MainQueue::install(nullptr);
    }

    QtMainQueue queue_;
    std::shared_ptr<UserDefaults> defaults_ = hv::test::processDefaults();
    NotificationCenter center_;
    Settings settings_{*defaults_, center_, Clock::system()};
    api::Caches caches_{std::nullopt};
    // The explicit return type matters: without it the lambda would return a copy of the list
    // instead of a reference to the one the settings hold. The resolver also refers to caches_ and
    // settings_, so it is declared after both.
    CacheLocationResolver resolver_{
        caches_, [this]() -> const DedicatedIPList& { return settings_.dedicatedIPs().dedicatedIPs(); }};
    SmartRulesServices services_;
    hv::test::TempDir dir_;
};

TEST_F(SmartRulesScreenshot, WifiAndStartupRulesWithRulesListed) {
    // Two networks share the name "Cafe Central" and differ in security and action. Both must be
    // listed, so the name alone does not identify a rule and four rows are expected.
    settings_.setWifiKnownHotspots(
        {{"Home network", HotspotSecurity::encrypted, WifiJoinAction::ignore},
         {"Cafe Central", HotspotSecurity::none, WifiJoinAction::connect},
         {"Cafe Central", HotspotSecurity::encrypted, WifiJoinAction::ask},
         {"Airport free Wi-Fi", HotspotSecurity::none, WifiJoinAction::disconnect}});
    defaults_->set("trackingConsentStepFinished", true);
    defaults_->set("connectOnStartUp", true);
    // Auto app launch stays off: its controls show disabled, with the saved application.
    const auto germany = hv::test::country("DE");
    // The favourite below is stored by its id alone, so the country itself is put in the cache the
    // resolver works from.
    caches_.countries().add({germany, hv::test::country("FR")});
    settings_.favorites().add(germany->cacheId());
    settings_.setStartUpDefaultNetwork(std::make_shared<LocationCountry>(germany));
    {
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before its path is handed on as the icon.
        std::ofstream(dir_ / "icon.svg")
            << R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><circle cx="8" cy="8" r="7" fill="#3a8ee6"/><path d="M4 8h8M8 4v8" stroke="#fff" stroke-width="2"/></svg>)";
        // Made by hand with an icon from the temp directory, so the test needs no particular
        // application installed on the machine.
        app::DesktopApplicationLauncher::InstalledApplication browser{"org.example.Browser.desktop", {}};
        browser.entry.name = "Web Browser";
        browser.entry.icon = (dir_ / "icon.svg").string();
        settings_.setSavedStartupApplication(
            AdvancedStartupRulesApplicationChooser::savedApplication(browser));
    }

    // Built after all settings are stored, so the pages find the rules, the location and the
    // application when they are created.
    SmartRulesContainerViewController screen(services_);
    screen.resize(790, 540);
    // Taken without any click, so the checks that follow also prove that the Wi-Fi page is the one
    // shown first.
    const QImage wifi = hv::test::screenshot(screen, "smart-rules-wifi");
    ASSERT_FALSE(wifi.isNull());
    auto* tabs = screen.tabViewController.data();
    ASSERT_NE(tabs, nullptr);
    auto* wifiPage = qobject_cast<AdvancedWifiRulesViewController*>(tabs->wifiRulesTab.data());
    ASSERT_NE(wifiPage, nullptr);
    EXPECT_EQ(tabs->currentWidget(), wifiPage);
    EXPECT_EQ(screen.wifiRulesButton->state(), HV8RoundedYellowPushButton::on);
    EXPECT_EQ(screen.startupRulesButton->state(), HV8RoundedYellowPushButton::off);
    ASSERT_EQ(wifiPage->wifiTableView->rowCount(), 4);
    QStringList names;
    for (int row = 0; row < 4; ++row) names << wifiPage->wifiTableView->item(row, 0)->text();
    // Sorted because the order of the rows is not what is being tested. Duplicates remain, so a
    // merged "Cafe Central" would still be noticed.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Airport free Wi-Fi", "Cafe Central", "Cafe Central", "Home network"}));
    // The listed rows are painted: the table's rows hold more than its background.
    const QRect rows = wifiPage->wifiTableView->visualItemRect(wifiPage->wifiTableView->item(0, 0));
    // visualItemRect() counts from the viewport, not from the table's outer corner. Mapping the
    // table itself would miss the offset of its frame and any header.
    const QPoint tableAt = wifiPage->wifiTableView->viewport()->mapTo(&screen, QPoint(0, 0));
    EXPECT_GT(paintedColours(wifi, rows.translated(tableAt)), 2);

    // A real mouse event is sent, so the button's own click handling and its connection to the
    // page switch are both exercised.
    QTest::mouseClick(screen.startupRulesButton, Qt::LeftButton);
    const QImage startup = hv::test::screenshot(screen, "smart-rules-startup");
    ASSERT_FALSE(startup.isNull());
    auto* startupPage = qobject_cast<AdvancedStartupRulesViewController*>(tabs->startupRulesTab.data());
    ASSERT_NE(startupPage, nullptr);
    EXPECT_EQ(tabs->currentWidget(), startupPage);
    EXPECT_EQ(screen.startupRulesButton->state(), HV8RoundedYellowPushButton::on);
    EXPECT_EQ(screen.wifiRulesButton->state(), HV8RoundedYellowPushButton::off);
    // Follows from the "connectOnStartUp" value stored before the screen was built.
    EXPECT_TRUE(startupPage->autoConnectOnStartupButton->isChecked());
    // The expected text is made by a second LocationCountry for the same country, so the test does
    // not fix how a menu title is worded.
    EXPECT_EQ(startupPage->selectLocationLabel->text().toStdString(), LocationCountry(germany).menuTitle());
    // Nothing in this test turns the launch on and the defaults were emptied in SetUp, so the
    // saved application alone must not tick the box.
    EXPECT_FALSE(startupPage->autoAppLaunchCheckBox->isChecked());
    const QLabel* location = startupPage->selectLocationLabel;
    // The text check above would pass even if the label were covered or left unpainted. This one
    // looks at the picture, where a label without its text would show little more than background.
    EXPECT_GT(paintedColours(startup, QRect(location->mapTo(&screen, QPoint(0, 0)), location->size())), 2);
}

}  // namespace
}  // namespace hv::ui
