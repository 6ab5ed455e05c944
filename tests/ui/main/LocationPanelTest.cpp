// The connected-location panel: byte and time texts, the location it names, and its once-a-second refresh
// paused over sleep (sleep and wake from a logind on a private bus, python3-dbusmock's logind template).
#include <QElapsedTimer>

#include "api/model/DedicatedIP.h"
#include "connection/BandwidthMonitor.h"
#include "foundation/AppNotificationName.h"
#include "platform/qt/LogindSleepWatcher.h"
#include "support/qt/MockLogind.h"
#include "ui/main/MainCurrentLocationView.h"
#include "ui/main/MainFixture.h"

namespace hv::ui::test {
namespace {

using vpncore::VpnConnectionStatus;

TEST(PanelTextTest, BytesStepBy1000AndOnlyGigabytesGetDecimals) {
    // A unit is left only above 1000 of it, so 1000 stays in bytes and 1001 becomes 1 kB. Outside
    // gigabytes the fraction is dropped and not rounded: 1500000 gives 1 MB. Gigabytes lose
    // decimals as they grow: 2.50, then 35.0 and 100.9, then 101. The last row is the largest
    // 64-bit value, about 18.4 EB.
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1000 B"},
        {1001, "1 kB"},
        {1500000, "1 MB"},
        {2500000000, "2.50 GB"},
        {35000000000, "35.0 GB"},
        {100900000000, "100.9 GB"},
        {101000000000, "101 GB"},
        {200000000000, "200 GB"},
        {5000000000000, "5 TB"},
        {18446744073709551615ull, "18 EB"},
    };
    for (const auto& [bytes, text] : rows) {
        const auto amount = bestBandwidthUnit(bytes);
        EXPECT_EQ(bandwidthText(amount.value, amount.unit).toStdString(), text) << bytes;
    }
}

TEST(PanelTextTest, ElapsedTimeAsHoursMinutesSeconds) {
    // The interval is the start time seen from now, in seconds, so a running session is negative:
    // -3725 is 1 hour, 2 minutes and 5 seconds. Fractions are dropped (-59.9 reads as 59), and
    // hours go on past 99 instead of turning into days.
    const std::pair<double, const char*> rows[] = {
        {0, "00:00:00"},        {-59.9, "00:00:59"}, {-3725, "01:02:05"},
        {-360000, "100:00:00"}, {12, "00:00:00"},  // a start in the future reads as none
    };
    for (const auto& [interval, text] : rows)
        EXPECT_EQ(elapsedTimeText(interval).toStdString(), text) << interval;
}

// Counters that grow by 1.5 MB down and 200 kB up per read.
class GrowingCounters : public connection::InterfaceCounters {
  public:
    // The interface name is ignored. Counting up comes first, so the first read already returns
    // 1500000 received and 200000 sent, and no two reads are the same.
    BandwidthUsage read(std::string_view) override {
        ++reads;
        return BandwidthUsage(reads * 1500000, reads * 200000);
    }
    // Public so that a test can wait for a number of reads instead of a length of time.
    std::uint64_t reads = 0;
};

class LocationPanelTest : public MainFixture {
  protected:
    void SetUp() override {
        // The monitor reads the fake counters in place of a real network interface, which puts the
        // amounts shown by the panel under the tests' control.
        monitor_ = connection::BandwidthMonitor::create({&queue_, &center_, defaults_.get(), counters_});
        panel_ = std::make_unique<MainCurrentLocationView>(context_);
        panel_->setBandwidthMonitor(monitor_);
        panel_->resize(320, 220);
        panel_->show();
    }
    // The id is stored before the status is reported, so anything that reacts to the connection
    // already finds the location. Tests still call update() afterwards to have the panel filled at
    // a known moment.
    void connectTo(const api::CacheId& id) {
        settings_->setConnectedLocationId(id);
        core_->report(VpnConnectionStatus::connected);
    }

    std::shared_ptr<GrowingCounters> counters_ = std::make_shared<GrowingCounters>();
    std::shared_ptr<connection::BandwidthMonitor> monitor_;
    std::unique_ptr<MainCurrentLocationView> panel_;
};

TEST_F(LocationPanelTest, NamesTheConnectedLocation) {
    auto dip = std::make_shared<api::DedicatedIP>("token-1");
    dip->ip = "203.0.113.9";
    dip->countryCode = "NL";
    dip->city = "Amsterdam";
    settings_->dedicatedIPs().setDedicatedIPs({dip});
    auto germany = std::make_shared<api::Country>();
    germany->countryCode = "DE";
    caches_.countries().add(germany);
    auto server = std::make_shared<api::Server>();
    server->id = 9;
    server->ip = "198.51.100.7";
    server->apiName = "de-fra-009";
    server->location->countrycode = "DE";
    server->location->city = "Frankfurt";
    caches_.servers().add(server);
    // Its location keeps the empty country code and city of a new server, which is the case of a
    // connection with neither a name nor a flag to show.
    auto nowhere = std::make_shared<api::Server>();
    nowhere->id = 10;
    nowhere->ip = "198.51.100.8";
    nowhere->apiName = "xx-001";
    caches_.servers().add(nowhere);
    settings_->favorites().add(germany->cacheId());
    api::Status status;
    status.location = api::UserLocation{};
    status.location->ip = "192.0.2.44";
    api_->setCachedStatus(status);

    // One connection and what the panel must show for it. The name only labels failures; starOn
    // counts only where star is true, since a hidden star's state is not checked.
    struct Row {
        const char* name;
        api::CacheId id;
        std::string shown;
        bool flag, star, starOn, vpnIp;
    };
    // A dedicated IP and a server have an address of their own, so the VPN IP line appears for
    // them; a country has none. The line break at the end of the dedicated IP's text is part of
    // what the panel shows.
    const Row rows[] = {
        {"dedicated IP in Amsterdam", api::dedicatedIpCacheId("203.0.113.9"), "Amsterdam, Dedicated IP\n",
         true, true, false, true},
        {"a country without city, a favourite", germany->cacheId(), "Germany", true, true, true, false},
        {"a server: no star", server->cacheId(), "Frankfurt, Germany", true, false, false, true},
        {"no country code: no flag", nowhere->cacheId(), "", false, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        connectTo(row.id);
        panel_->update();
        // The whole name; the label shortens one that does not fit beside the flag and the star.
        EXPECT_EQ(panel_->countryNameLabel->toolTip().toStdString(), row.shown);
        EXPECT_EQ(!panel_->countryImageView->pixmap().isNull(), row.flag);
        EXPECT_EQ(panel_->favoriteButton->isVisible(), row.star);
        if (row.star) {
            EXPECT_EQ(panel_->favoriteButton->isChecked(), row.starOn);
        }
        EXPECT_EQ(panel_->vpnIPLabel->isVisible(), row.vpnIp);
        EXPECT_EQ(panel_->localIPLabel->text().toStdString(), "LOCAL IP: 192.0.2.44");
        EXPECT_EQ(panel_->connectedToLabel->text().toStdString(), "Connected to:");
    }
    // The loop ended on the server without a country, so this is that server's address.
    EXPECT_EQ(panel_->vpnIPLabel->toolTip().toStdString(), "VPN IP: 198.51.100.8");

    // Not connected: nothing changes.
    core_->report(VpnConnectionStatus::disconnected);
    // The label is still empty from the last row of the table. Had update() acted on the new id
    // while disconnected, it would now read "Germany".
    settings_->setConnectedLocationId(germany->cacheId());
    panel_->update();
    EXPECT_EQ(panel_->countryNameLabel->text().toStdString(), "");
}

TEST_F(LocationPanelTest, ALongCityNameIsShortenedToStayInsideThePopover) {
    auto city = std::make_shared<api::City>();
    city->countryCode = "GB";
    city->name = "Llanfairpwllgwyngyllgogerychwyrndrobwllllantysiliogogogoch";
    caches_.cities().add(city);
    connectTo(city->cacheId());
    panel_->update();
    const QString whole = QString::fromStdString(city->name) + ", United Kingdom";
    EXPECT_EQ(panel_->countryNameLabel->toolTip(), whole);
    EXPECT_NE(panel_->countryNameLabel->text(), whole);
    EXPECT_TRUE(panel_->countryNameLabel->text().endsWith("Kingdom")) << "shortened in the middle";
    // A label that asked for the full width of its text would push the panel's minimum width
    // beyond the 320 pixels it was given.
    EXPECT_LE(panel_->minimumSizeHint().width(), panel_->width()) << "the row no longer widens the panel";

    auto graz = std::make_shared<api::City>();
    graz->countryCode = "AT";
    graz->name = "Graz";
    caches_.cities().add(graz);
    connectTo(graz->cacheId());
    panel_->update();
    EXPECT_EQ(panel_->countryNameLabel->text(), "Graz, Austria") << "a name that fits stays whole";

    // Servers have no star, so the name may use the star's place in the row. The text is compared
    // in full, because a label that still kept that place free would shorten it.
    auto losAngeles = std::make_shared<api::Server>();
    losAngeles->id = 31;
    losAngeles->ip = "198.51.100.31";
    losAngeles->location->countrycode = "US";
    losAngeles->location->city = "Los Angeles";
    caches_.servers().add(losAngeles);
    panel_->resize(340, 220);  // the popover's width
    connectTo(losAngeles->cacheId());
    panel_->update();
    EXPECT_EQ(panel_->countryNameLabel->text(), "Los Angeles, United States")
        << "a hidden star takes no room";
}

// Connected while the popover was closed: the panel is filled before its first layout, at a child widget's
// placeholder width, and shows the whole name once it gets the popover's width.
TEST_F(LocationPanelTest, ANameFilledBeforeThePanelIsLaidOutFitsOnceThePanelHasItsWidth) {
    auto graz = std::make_shared<api::City>();
    graz->countryCode = "AT";
    graz->name = "Graz";
    caches_.cities().add(graz);
    panel_->resize(100, 30);
    connectTo(graz->cacheId());
    panel_->update();
    // The text must be shortened at this point; if it already fitted, the check after the resize
    // would prove nothing.
    ASSERT_NE(panel_->countryNameLabel->text(), "Graz, Austria") << "the placeholder width is too narrow";
    // There is no update() after this: the resize alone has to fit the text again, starting from
    // the whole name and not from the shortened one.
    panel_->resize(340, 220);
    EXPECT_EQ(panel_->countryNameLabel->text(), "Graz, Austria");
    EXPECT_EQ(panel_->countryNameLabel->toolTip(), "Graz, Austria");
}

TEST_F(LocationPanelTest, StatisticsShowTheSessionSinceTheTunnelCameUp) {
    // Tells the monitor directly that the tunnel is up, without going through the core. The panel
    // has not been started, so its statistics are filled by the explicit updateStatistics() call.
    center_.post(VPN::statusChanged, nullptr,
                 {{connection::BandwidthMonitor::statusKey, std::any(VpnConnectionStatus::connected)}});
    // By the third read the counters have grown by 3 MB since the first, so the session has
    // traffic to show even when the first read is taken as its base.
    ASSERT_TRUE(runUntil([&] { return counters_->reads >= 3; }));
    panel_->updateStatistics();
    EXPECT_EQ(panel_->downStreamView->subTitleTield->text().toStdString(), "Downloaded");
    EXPECT_EQ(panel_->upStreamView->subTitleTield->text().toStdString(), "Uploaded");
    EXPECT_EQ(panel_->protocolView->titleTextField->text().toStdString(), "IKEv2");
    EXPECT_EQ(panel_->protocolView->subTitleTield->text().toStdString(), "Protocol");
    EXPECT_EQ(panel_->connectedTimeView->subTitleTield->text().toStdString(), "Connected");
    const auto usage = monitor_->sessionUsage();
    // The expected text is worked out from the monitor and not written down as a constant, as the
    // number of reads by now depends on timing.
    const auto down = bestBandwidthUnit(usage.received);
    EXPECT_EQ(panel_->downStreamView->titleTextField->text(), bandwidthText(down.value, down.unit));
    EXPECT_NE(panel_->downStreamView->titleTextField->text().toStdString(), "0 B");
    // Only hours and minutes are compared; the seconds vary with how long the reads took.
    EXPECT_EQ(panel_->connectedTimeView->titleTextField->text().left(6).toStdString(), "00:00:");
}

// The popover closed: the panel is not refreshed while nobody sees it, and is brought up to date at once
// when it shows again.
TEST_F(LocationPanelTest, AHiddenPanelIsNotRefreshedAndCatchesUpWhenShown) {
    // At 50 ms a running timer would refresh about six times within the 300 ms waits below, so an
    // unchanged count there means that it has stopped.
    panel_->setRefreshIntervalMs(50);
    panel_->hide();
    // On a hidden panel this only records the wish to be updated: nothing is refreshed and no
    // timer runs until the panel is shown.
    panel_->startUpdating();
    EXPECT_EQ(panel_->refreshes(), 0);
    EXPECT_FALSE(panel_->isRefreshing());

    panel_->show();
    EXPECT_EQ(panel_->refreshes(), 1);
    ASSERT_TRUE(runUntil([&] { return panel_->refreshes() >= 3; }));

    panel_->hide();
    const int whenHidden = panel_->refreshes();
    settle(300);
    EXPECT_EQ(panel_->refreshes(), whenHidden);
    // Hiding stops the refreshes but keeps the wish, which is what lets a later show() start them
    // again.
    EXPECT_TRUE(panel_->keepUpdating());

    // Takes the wish back while the panel is hidden, so showing it brings neither the refresh at
    // once nor the timer.
    panel_->stopUpdating();
    panel_->show();
    settle(300);
    EXPECT_EQ(panel_->refreshes(), whenHidden);
    EXPECT_FALSE(panel_->isRefreshing());
}

class PanelSleepTest : public LocationPanelTest {
  protected:
    void SetUp() override {
        logind_ = std::make_unique<hv::test::MockLogind>();
        // Missing tools skip the test, while a logind that cannot be started with the tools
        // present fails it. This comes before the base SetUp(), so a skipped test builds no panel.
        if (logind_->toolsMissing()) GTEST_SKIP() << logind_->whyNot().toStdString();
        ASSERT_TRUE(logind_->whyNot().isEmpty()) << logind_->whyNot().toStdString();
        LocationPanelTest::SetUp();
        watcher_ = std::make_unique<LogindSleepWatcher>(logind_->connection(), center_, 0ms);
        ASSERT_TRUE(watcher_->isWatching());
    }
    void TearDown() override {
        // The watcher goes first because it works on the connection that belongs to the mock.
        // After a skip the watcher was never made, and resetting an empty pointer does nothing.
        watcher_.reset();
        logind_.reset();
    }
    // Sends logind's signal: true announces the coming sleep, false reports the wake.
    void prepareForSleep(bool start) { ASSERT_TRUE(logind_->prepareForSleep(start)); }

    std::unique_ptr<hv::test::MockLogind> logind_;
    std::unique_ptr<LogindSleepWatcher> watcher_;
};

TEST_F(PanelSleepTest, OneLastRefreshBeforeSleepAndTheNextOneSecondAfterWake) {
    panel_->startUpdating();
    // The count is followed step by step: 1 at once on starting, 2 from the timer a second later,
    // 3 as the last one before sleep and 4 after the wake.
    EXPECT_EQ(panel_->refreshes(), 1);
    ASSERT_TRUE(runUntil([&] { return panel_->refreshes() == 2; }, 3000));

    prepareForSleep(true);
    ASSERT_TRUE(runUntil([&] { return !panel_->isRefreshing(); }));
    EXPECT_EQ(panel_->refreshes(), 3);
    // Longer than the one-second interval, so a timer left running would have raised the count.
    settle(1500);
    EXPECT_EQ(panel_->refreshes(), 3);
    EXPECT_TRUE(panel_->keepUpdating());

    // The refresh interval is a coarse timer (up to 5 % early). The lower bound is measured from before the
    // wake, so the timer's whole interval lies inside it; the upper one from when the timer was seen running.
    QElapsedTimer sinceWake;
    sinceWake.start();
    prepareForSleep(false);
    ASSERT_TRUE(runUntil([&] { return panel_->isRefreshing(); }));
    QElapsedTimer sinceRefreshing;
    sinceRefreshing.start();
    ASSERT_TRUE(runUntil([&] { return panel_->refreshes() == 4; }, 3000));
    // A coarse 1000 ms timer may fire at 950 ms, and 900 leaves some slack below that. A refresh
    // made right at the wake would fail here.
    EXPECT_GE(sinceWake.elapsed(), 900);
    EXPECT_LE(sinceRefreshing.elapsed(), 1600);
}

TEST_F(PanelSleepTest, APanelStoppedBeforeSleepStaysStopped) {
    panel_->startUpdating();
    panel_->stopUpdating();
    prepareForSleep(true);
    prepareForSleep(false);
    settle(1500);
    // The one refresh is from startUpdating(). The stopped panel gets neither the last refresh
    // before sleep nor a restart on waking, even after more than a full interval.
    EXPECT_EQ(panel_->refreshes(), 1);
    EXPECT_FALSE(panel_->isRefreshing());
}

}  // namespace
}  // namespace hv::ui::test
