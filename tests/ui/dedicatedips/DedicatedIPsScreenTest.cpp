// The dedicated-IP screen against the service emulator's token endpoint and the application delegate's
// connect, on the fixture's virtual clock.
#include "DedicatedIPsScreenFixture.h"

namespace hv::app::test {
namespace {

using namespace std::chrono_literals;

TEST_F(DedicatedIPsScreenTest, RefreshesAtFirstAppearanceThenOnlyAfter900SecondsAndAnnouncesAChange) {
    // Both records are also known to the service under the same tokens, and they differ in city so
    // that each row can be told apart by its title.
    store({serviceRecord("tok-a", addressA_, validExpiry),
           serviceRecord("tok-b", addressB_, validExpiry, "SE", "Stockholm")});
    std::vector<std::pair<DipIpChange, std::size_t>> presented;  // with the changes still pending then
    // The presenter takes down the change and the number of changes still pending at that moment,
    // then shows the real alert. The count has to be read inside the call, since afterwards
    // nothing would tell whether the pending list was cleared before or after presenting.
    settings_->dedicatedIPs().setAlertPresenter([&](const DipIpChange& change) {
        presented.emplace_back(change, settings_->dedicatedIPs().changedIPs().size());
        (new ui::DIPIpChangedAlert(change))->show({});
    });
    auto& screen = makeScreen();

    ASSERT_TRUE(appear()) << "a new screen refreshes at its first appearance";
    EXPECT_EQ(screen.navigatioBar()->titleLabel()->text(), "Dedicated IP");
    EXPECT_EQ(screen.titleLabel()->text(), "Select one of your Dedicated IPs to connect");
    EXPECT_EQ(rowTitles(),
              (std::vector<std::string>{"Amsterdam (" + addressA_ + ")", "Stockholm (" + addressB_ + ")"}));
    EXPECT_EQ(api::secondsSince1970(screen.lastUpdate()), api::secondsSince1970(api::dateNow(loop_.clock())));
    EXPECT_TRUE(credentialOf("tok-a") && credentialOf("tok-b")) << "the refresh stores each one's credential";

    // The limit itself does not count as due. The refused appearance also leaves lastUpdate alone,
    // so the next second adds up from the first refresh: 900 + 1 = 901 s. Had the refusal moved
    // lastUpdate, the third appearance would be only 1 s old and would fetch nothing.
    loop_.clock().advance(900s);
    EXPECT_FALSE(appear()) << "exactly 900 s later: nothing fetched";
    loop_.clock().advance(1s);
    EXPECT_TRUE(appear()) << "901 s later: fetched again";
    EXPECT_EQ(dipRequests(), 2u) << "each refresh is one request to the token service";
    EXPECT_TRUE(presented.empty()) << "no address moved";

    // The service moves one address; the next due refresh announces it once.
    emulator_->setDedicatedIP("tok-b",
                              serviceRecord("tok-b", "198.51.100.77", validExpiry, "SE", "Stockholm"));
    // The last refresh happened on the present time, so a full 901 s is needed again before the
    // screen asks the service and can learn of the moved address.
    loop_.clock().advance(901s);
    ASSERT_TRUE(appear());
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].first, (DipIpChange{addressB_, "198.51.100.77"}));
    EXPECT_EQ(presented[0].second, 0u) << "the pending changes are cleared before the alert shows";
    // The presenter has run by now, but the alert window may need turns of the event loop to come
    // up, hence the wait before alerts()[0] is read.
    ASSERT_TRUE(hv::test::processEventsUntil([] { return alerts().size() == 1; }));
    EXPECT_EQ(alerts()[0]->text(), "Dedicated IP changed");
    EXPECT_EQ(alerts()[0]->informativeText(), "Your new IP is: 198.51.100.77") << "the old one is not shown";
    EXPECT_EQ(rowTitles()[1], "Stockholm (198.51.100.77)") << "the rows follow the saved records";
}

// Each answer fails in its own way: by status, by an incomplete record, by the wrong JSON shape.
// After each one the title texts, the visible list, lastUpdate and the stored secret must be what
// they were, so the cases can run one after another on the same screen.
TEST_F(DedicatedIPsScreenTest, AFailedOrMalformedRefreshKeepsTheStoredListTheRowsAndLastUpdate) {
    store({serviceRecord("tok-a", addressA_, validExpiry), serviceRecord("tok-b", addressB_, validExpiry)});
    // This is the baseline for the comparison in the loop. Comparing the whole secret catches any
    // rewrite of the saved list, also one that the rows would not show.
    const auto storedItem =
        SecretStore::shared().read(HVConstants::dipKeychainService, DedicatedIPs::keychainKey);
    ASSERT_TRUE(storedItem);
    auto& screen = makeScreen();
    // The second answer puts a complete record with a new address for tok-a before the broken one
    // for tok-b. It shows that an answer is taken whole or not at all: if records were applied one
    // by one, the first row would change to 198.51.100.99.
    struct Row {
        const char* name;
        emulator::ScriptedAnswer answer;
    } rows[] = {
        {"server error", {500, {}, "[]"}},
        {"a record without its expiry",
         {200,
          {},
          nlohmann::json::array({serviceRecord("tok-a", "198.51.100.99", validExpiry),
                                 {{"token", "tok-b"}, {"ip", "198.51.100.98"}, {"country_code", "NL"}}})
              .dump()}},
        {"not a list", {200, {}, R"({"tokens":"tok-a"})"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        emulator_->script("POST", "/v1/public/ips/tokens", row.answer);
        loop_.clock().advance(901s);
        ASSERT_TRUE(appear()) << "lastUpdate was not moved, so every appearance tries again";
        // distantPast() is what lastUpdate holds while no refresh has succeeded, and store() does
        // not count as one.
        EXPECT_EQ(screen.lastUpdate(), api::distantPast());
        EXPECT_EQ(rowTitles(), (std::vector<std::string>{"Amsterdam (" + addressA_ + ")",
                                                         "Amsterdam (" + addressB_ + ")"}));
        EXPECT_FALSE(screen.dipListView()->isHidden());
        const auto item =
            SecretStore::shared().read(HVConstants::dipKeychainService, DedicatedIPs::keychainKey);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->secret, storedItem->secret);
    }
}

// The three records stand for the three expiry cases. A missing expiry stops at the row, a past
// one stops at the delegate, and a valid one reaches the connection. Over the test the attempt
// counter goes 0, 1, 2 while the requests to the connection go 0, 1, 1.
TEST_F(DedicatedIPsScreenTest, AClickChoosesAndADoubleClickConnectsUnlessTheDedicatedIpHasNoExpiry) {
    store({serviceRecord("tok-valid", addressA_, validExpiry),
           serviceRecord("tok-expired", addressB_, pastExpiry, "SE", "Stockholm"),
           serviceRecord("tok-invalid", "203.0.113.9", noExpiry, "FR", "Paris")});
    auto& screen = makeScreen();
    appear();
    ASSERT_EQ(screen.rows().size(), 3u);
    int locationChanges = 0;
    auto observation =
        center_.addObserver("locationChanged", [&](const Notification&) { ++locationChanges; });

    // Invalid: only the mark.
    doubleClick(row("tok-invalid"));
    // Work that the clicks queued has to run before the checks that nothing happened, or a late
    // notification or connect would go unnoticed.
    settle();
    EXPECT_TRUE(row("tok-invalid")->isSelected());
    EXPECT_EQ(locationChanges, 0);
    // The counter may not have been stored yet, and an absent value is read as zero attempts.
    EXPECT_EQ(defaults_->integer("connectionAttemptsTotal").value_or(0), 0);
    EXPECT_TRUE(connection_->requests.empty());

    // A single click on a valid one chooses it for the next connect, without connecting.
    QTest::mouseClick(row("tok-valid"), Qt::LeftButton);
    settle();
    EXPECT_EQ(locationChanges, 1);
    EXPECT_EQ(settings_->selectedLocation(), row("tok-valid")->locationDedicatedIP()->cacheId());
    EXPECT_TRUE(row("tok-valid")->isSelected());
    EXPECT_FALSE(row("tok-invalid")->isSelected()) << "one row is marked at a time";
    // The colour is an optional that is filled only after events have been processed. Waiting for
    // a value first makes the dereference below valid.
    ASSERT_TRUE(
        hv::test::processEventsUntil([&] { return ui::backgroundColor(row("tok-valid")).has_value(); }));
    EXPECT_EQ(*ui::backgroundColor(row("tok-valid")), QColor(46, 47, 60));
    EXPECT_TRUE(connection_->requests.empty());

    // A double click connects through the application delegate: one attempt, from this screen.
    doubleClick(row("tok-valid"));
    // The connect does not have to reach the connection within the click itself, so the loop runs
    // until a request is there; back() and front() below need non-empty lists.
    ASSERT_TRUE(runUntil([&] { return !connection_->requests.empty(); }));
    EXPECT_EQ(defaults_->integer("connectionAttemptsTotal").value_or(0), 1);
    const auto& tracked = analytics::TrackingDefaults::shared();
    EXPECT_EQ(tracked.connectionType, analytics::ConnectionType::dedicatedIP);
    EXPECT_EQ(tracked.connectionSource, analytics::ConnectionSource::manageDedicatedIP);
    EXPECT_EQ(tracked.streamingPortalData, (analytics::StreamingPortalData{"Dedicated IP", "NL"}));
    const auto& request = connection_->requests.back();
    EXPECT_EQ(request.initiator, ConnectionInitiator::user);
    ASSERT_FALSE(request.servers.empty());
    EXPECT_EQ(request.servers.front()->dedicatedIP->token, "tok-valid");

    // An expired one is asked for like a valid one; the delegate then refuses it.
    doubleClick(row("tok-expired"));
    settle();
    // The attempt is counted before the expiry is looked at, so the counter moves from 1 to 2
    // although no second request follows.
    EXPECT_EQ(defaults_->integer("connectionAttemptsTotal").value_or(0), 2);
    EXPECT_EQ(app_->lastConnectionErrorMessage(), AppDelegate::expiredDIPConnectionText);
    EXPECT_EQ(connection_->requests.size(), 1u);
}

TEST_F(DedicatedIPsScreenTest, TheFavouriteToggleFollowsTheFavourites) {
    store({serviceRecord("tok-a", addressA_, validExpiry)});
    auto& screen = makeScreen();
    appear();
    ASSERT_EQ(screen.rows().size(), 1u);
    // One row pointer serves the whole test, which relies on a toggle changing the row in place.
    // If toggling rebuilt the rows, the pointer would dangle.
    auto* view = screen.rows()[0];
    const auto id = view->locationDedicatedIP()->cacheId();
    EXPECT_EQ(view->favoriteImageName(), "ic_favorite_mac_big");
    // Starting from an unmarked favourite makes the two outcomes differ: one toggle leaves it
    // marked, while a toggle for each of the two presses would end unmarked again.
    doubleClick(view->favoriteButton());
    EXPECT_TRUE(settings_->favorites().contains(id)) << "a double click toggles once";
    EXPECT_EQ(view->favoriteImageName(), "ic_favorite_filled_yellow");
    QTest::mouseClick(view->favoriteButton(), Qt::LeftButton);
    EXPECT_FALSE(settings_->favorites().contains(id));
    EXPECT_EQ(view->favoriteImageName(), "ic_favorite_mac_big");
}

TEST_F(DedicatedIPsScreenTest, DeletingOneKeepsTheOthersCredentialAndDeletingTheLastHidesTheList) {
    store({serviceRecord("tok-a", addressA_, validExpiry), serviceRecord("tok-b", addressB_, validExpiry)});
    auto& screen = makeScreen();
    appear();
    ASSERT_TRUE(credentialOf("tok-a") && credentialOf("tok-b"));
    // Both are made favourites first, so that each delete has a favourite to take away as well.
    for (const auto& token : {"tok-a", "tok-b"})
        settings_->favorites().add(row(token)->locationDedicatedIP()->cacheId());
    // All three observers append to one list, so the check below covers the order between
    // different notifications and not just their number.
    std::vector<std::string> posts;
    std::vector<NotificationCenter::Token> observations;
    for (const char* name : {DedicatedIPs::RemovedNotification, DedicatedIPs::ChangedNotification,
                             "Favorites.RemovedNotification"})
        observations.push_back(
            center_.addObserver(name, [&posts](const Notification& n) { posts.push_back(n.name); }));

    // The id and the button are fetched before the click because the row disappears with its
    // record. The disabled state is likewise checked before settle() gives the screen a chance to
    // drop the row.
    const auto idA = row("tok-a")->locationDedicatedIP()->cacheId();
    auto* deleteA = row("tok-a")->deleteButton();
    QTest::mouseClick(deleteA, Qt::LeftButton);
    EXPECT_FALSE(deleteA->isEnabled()) << "no second delete from the same row";
    settle();
    EXPECT_EQ(posts,
              (std::vector<std::string>{DedicatedIPs::RemovedNotification, DedicatedIPs::ChangedNotification,
                                        "Favorites.RemovedNotification"}));
    EXPECT_EQ(rowTitles(), std::vector<std::string>{"Amsterdam (" + addressB_ + ")"});
    EXPECT_FALSE(settings_->favorites().contains(idA));
    EXPECT_FALSE(credentialOf("tok-a"));
    EXPECT_TRUE(credentialOf("tok-b")) << "the remaining dedicated IP keeps its credential";
    // The single answer is the one from appear() at the start; a refresh triggered by the delete
    // would make it two.
    EXPECT_EQ(service_->answers, 1) << "deleting asks the service nothing";

    // Connecting to the remaining one right away finds its credential where the connection manager reads it.
    doubleClick(row("tok-b"));
    ASSERT_TRUE(runUntil([&] { return !connection_->requests.empty(); }));
    const auto& server = *connection_->requests.back().servers.front();
    EXPECT_EQ(server.dedicatedIP->token, "tok-b");
    EXPECT_EQ(credentialOf(server.dedicatedIP->token), credentialOf("tok-b"));

    // The id is needed after the row is gone, as with the first one.
    const auto idB = row("tok-b")->locationDedicatedIP()->cacheId();
    QTest::mouseClick(row("tok-b")->deleteButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(screen.rows().empty());
    EXPECT_TRUE(screen.dipListView()->isHidden());
    EXPECT_FALSE(settings_->favorites().contains(idB));
    EXPECT_FALSE(credentialOf("tok-b"));
    EXPECT_FALSE(SecretStore::shared().read(HVConstants::dipKeychainService, DedicatedIPs::keychainKey))
        << "an empty list leaves no stored item";
}

}  // namespace
}  // namespace hv::app::test
