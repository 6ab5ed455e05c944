// The main connect screen: the switch follows the status, a click becomes a connect, abort or disconnect with
// its tracker call, and the location pop-up lists the best location, the current choice and the favourites.
#include "foundation/AppNotificationName.h"
#include "shell/Locations.h"
#include "ui/main/ActivityScreenViewController.h"
#include "ui/main/AlertPanelViewController.h"
#include "ui/main/MainFixture.h"
#include "ui/main/MainViewController.h"

#include <QTimer>

namespace hv::ui::test {
namespace {

using vpncore::VpnConnectionStatus;
using State = ConnectionButtonState;
using Attempt = analytics::ConnectionTracker::AttemptState;

// Signs in and fills the caches with one plain country, one streaming entry and one server, so
// that their cache ids resolve to names in the pop-up.
class MainScreenTest : public MainFixture {
  protected:
    void SetUp() override {
        signIn();
        germany_ = std::make_shared<api::Country>();
        // Section and service id keep their defaults, which correspond to the id {"DE", general,
        // 0} that a later test stores as a favourite.
        germany_->countryCode = "DE";
        caches_.countries().add(germany_);
        netflix_ = std::make_shared<api::Country>();
        netflix_->countryCode = "US";
        // The pop-up shows this entry as "Netflix", by its service name and not by its country.
        netflix_->serviceName = "Netflix";
        netflix_->serviceId = 7;
        netflix_->section = api::LocationGroup::streaming;
        caches_.countries().add(netflix_);
        server_ = std::make_shared<api::Server>();
        server_->id = 4711;
        server_->ip = "198.51.100.7";
        server_->apiName = "de-fra-001";
        // This is the text the pop-up shows for the server; apiName does not appear there.
        server_->displayName = "Frankfurt #1";
        server_->location->countrycode = "DE";
        server_->location->city = "Frankfurt";
        caches_.servers().add(server_);
    }

    // Shows the screen and lets queued work run, because isVisible on a child is true only once
    // its window is shown. Settings and errors that a test wants present from the start must be
    // set before this call.
    std::unique_ptr<MainViewController> makeScreen() {
        auto screen = std::make_unique<MainViewController>(context_);
        screen->resize(340, 460);
        screen->show();
        settle();
        return screen;
    }
    // The pop-up as text: "---" for separators, "[title]" for disabled headers, "*" before the chosen entry.
    static std::vector<std::string> menu(const MainViewController& screen) {
        const auto& popup = *screen.selectLocationView->locationSelectionPopupButton;
        std::vector<std::string> items;
        for (int i = 0; i < popup.count(); ++i) {
            // A separator is pushed as an item of its own, so positions in the result equal
            // positions in the pop-up. Tests rely on that when they pass the same index to both.
            if (popup.itemData(i, Qt::AccessibleDescriptionRole).toString() == "separator") {
                items.push_back("---");
                continue;
            }
            std::string text = popup.itemText(i).toStdString();
            // A row that stands for no location and is not the add-favourite entry can only be a
            // header. Brackets go on before the star, so a chosen header would read "*[General]".
            if (!screen.locationOfItem(i) && !popup.itemData(i, MainViewController::addFavoriteRole).toBool())
                text = "[" + text + "]";
            if (i == popup.currentIndex()) text = "*" + text;
            items.push_back(text);
        }
        return items;
    }

    std::shared_ptr<api::Country> germany_, netflix_;
    std::shared_ptr<api::Server> server_;
};

// Sets the switch to a starting state, reports a status and checks where the switch ends, then
// checks which of the two location views each state shows.
TEST_F(MainScreenTest, TheSwitchFollowsTheStatus) {
    auto screen = makeScreen();
    auto& sw = *screen->connectionSwitch;
    EXPECT_EQ(sw.buttonState(), State::off);
    EXPECT_TRUE(screen->selectLocationView->isVisible());
    struct Row {
        VpnConnectionStatus status;
        State before, after;
    };
    // Connecting and reasserting give the ring, connected gives on, disconnected and invalid give
    // off. Disconnecting leaves a switch that is on as it is, and dead leaves the ring turning.
    const Row rows[] = {
        {VpnConnectionStatus::connecting, State::off, State::activity},
        {VpnConnectionStatus::reasserting, State::on, State::activity},
        {VpnConnectionStatus::connecting, State::activity, State::activity},
        {VpnConnectionStatus::connected, State::activity, State::on},
        {VpnConnectionStatus::disconnecting, State::on, State::on},
        {VpnConnectionStatus::dead, State::activity, State::activity},
        {VpnConnectionStatus::disconnected, State::on, State::off},
        {VpnConnectionStatus::invalid, State::activity, State::off},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(vpncore::description(row.status)));
        // Rows do not follow on from each other: the second starts from on although the first
        // ended in activity, so the state is forced each time.
        sw.setButtonState(row.before);
        core_->report(row.status);
        // Called directly, so the check does not depend on when a notification is delivered.
        screen->updateConnectionSwitch();
        EXPECT_EQ(sw.buttonState(), row.after);
    }
    // On shows the panel, off the picker.
    sw.setButtonState(State::on);
    EXPECT_TRUE(screen->connectedLocationView->isVisible());
    EXPECT_FALSE(screen->selectLocationView->isVisible());
    // The panel is told to update only while it is on view, and the matching check below expects
    // it to stop with off.
    EXPECT_TRUE(screen->connectedLocationView->keepUpdating());
    sw.setButtonState(State::off);
    EXPECT_FALSE(screen->connectedLocationView->isVisible());
    EXPECT_FALSE(screen->connectedLocationView->keepUpdating());
}

// One long sequence in which each click starts from the state the previous step left, so steps
// cannot be reordered. The local disconnects is the running expected count of stops.
TEST_F(MainScreenTest, ClicksConnectAbortAndDisconnectByStatus) {
    settings_->setSelectedLocation(germany_->cacheId());
    auto screen = makeScreen();
    auto& sw = *screen->connectionSwitch;
    auto& tracker = manager_->connectionTracker();

    // Disconnected, a country chosen: an attempt, a connect to that country by the user, the ring.
    screen->connectionSwitchClicked();
    EXPECT_EQ(tracker.state(), Attempt::started);
    EXPECT_EQ(sw.buttonState(), State::activity);
    // Fatal on purpose, since the next line dereferences the location.
    ASSERT_TRUE(delegate_->currentSelectedLocation);
    EXPECT_EQ(delegate_->currentSelectedLocation->cacheId(), germany_->cacheId());
    // The ring appears within the click, but the connect reaches the core only after events have
    // run, hence the wait.
    ASSERT_TRUE(runUntil([&] { return core_->connects == 1; }));
    EXPECT_EQ(manager_->initiatedBy(), connection::ConnectionInitiator::user);
    // The core announces it from the main queue.
    EXPECT_TRUE(runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connecting; }));

    // Connecting after a click from off: the attempt is aborted and the tunnel stopped. (The connect itself
    // stopped any running tunnel first: count from here.)
    int disconnects = core_->disconnects;
    screen->connectionSwitchClicked();
    EXPECT_EQ(tracker.state(), Attempt::finished);
    // The increment raises the expected count and checks it at once: exactly one more stop than
    // before the click.
    EXPECT_EQ(core_->disconnects, ++disconnects);
    settle();
    EXPECT_EQ(sw.buttonState(), State::off);

    // A reconnect that started from on: stopped without an abort.
    core_->reportDisconnect = false;
    // Puts the tracker back into started, so that an abort by the next click would show as
    // finished.
    tracker.attempt(analytics::ConnectionType::specificCountry,
                    analytics::ConnectionSource::mainConnectButton);
    core_->report(VpnConnectionStatus::connected);
    settle();
    // The switch has to be on before reasserting is reported, because the next step depends on
    // that being its previous state.
    ASSERT_EQ(sw.buttonState(), State::on);
    core_->report(VpnConnectionStatus::reasserting);
    screen->updateConnectionSwitch();
    // Both this click and the earlier one hit the ring; the previous state tells them apart. Off
    // before the ring means a first attempt to abort, on means a running connection to stop.
    ASSERT_EQ(sw.previousState, State::on);
    screen->connectionSwitchClicked();
    EXPECT_EQ(tracker.state(), Attempt::started);
    EXPECT_EQ(core_->disconnects, ++disconnects);

    // Connected: the ring while the disconnect runs.
    core_->report(VpnConnectionStatus::connected);
    screen->updateConnectionSwitch();
    ASSERT_EQ(sw.buttonState(), State::on);
    screen->connectionSwitchClicked();
    EXPECT_EQ(core_->disconnects, ++disconnects);
    // The ring comes from the click itself, as the core has not reported a new status.
    EXPECT_EQ(sw.buttonState(), State::activity);

    // Disconnecting: only the location is remembered.
    core_->report(VpnConnectionStatus::disconnecting);
    // Emptied first, so that finding a location afterwards proves this click stored it.
    delegate_->currentSelectedLocation.reset();
    screen->connectionSwitchClicked();
    // No increment here: the count must be the same as after the previous step.
    EXPECT_EQ(core_->disconnects, disconnects);
    EXPECT_EQ(sw.buttonState(), State::activity);
    EXPECT_TRUE(delegate_->currentSelectedLocation);

    // Rate-limited servers: the router is asked to look again, nothing else happens.
    core_->report(VpnConnectionStatus::disconnected);
    settle();
    int posts = 0;
    auto token = center_.addObserver(::hv::UI::updateNecesaey, [&](const Notification&) { ++posts; });
    api_->setRateLimit(api::Endpoint::servers, 60);
    const int connects = core_->connects;
    screen->connectionSwitchClicked();
    EXPECT_EQ(posts, 1);
    // A connect takes some turns of the event loop to reach the core, so an immediate check would
    // pass even if one had been started.
    settle(200);
    EXPECT_EQ(core_->connects, connects);
}

// The blocks share the settings: each one adds to what the earlier ones stored and builds a fresh
// screen to read the result.
TEST_F(MainScreenTest, ThePopUpListsBestLocationChoiceAndFavouritesByCategory) {
    using Items = std::vector<std::string>;
    {
        SCOPED_TRACE("no favourites, nothing chosen");
        auto screen = makeScreen();
        EXPECT_EQ(menu(*screen), (Items{"*Best location", "---", "Add new favorite..."}));
    }
    {
        SCOPED_TRACE("a server that is no favourite, right under the best location");
        settings_->setSelectedLocation(server_->cacheId());
        auto screen = makeScreen();
        EXPECT_EQ(menu(*screen), (Items{"Best location", "*Frankfurt #1", "---", "Add new favorite..."}));
    }
    {
        SCOPED_TRACE("favourites by category; an unresolvable one makes no section");
        settings_->favorites().add(germany_->cacheId());
        // No such country is in the caches, so the id resolves to nothing and a downloading header
        // must not appear.
        settings_->favorites().add(api::CacheId{"SE", api::LocationGroup::downloading, 3});
        settings_->favorites().add(netflix_->cacheId());
        // Germany is a favourite, so it is starred inside its section and not repeated under the
        // best location as the server was.
        settings_->setSelectedLocation(germany_->cacheId());
        auto screen = makeScreen();
        EXPECT_EQ(menu(*screen), (Items{"Best location", "---", "[General]", "*Germany", "[Streaming]",
                                        "Netflix", "---", "Add new favorite..."}));

        // Choosing an entry stores it; the settings' notification rebuilds the pop-up on a later turn.
        auto& popup = *screen->selectLocationView->locationSelectionPopupButton;
        // Counting from 0: best location, separator, [General], Germany, [Streaming], Netflix.
        // Setting the index in code does not emit the combo box's activated signal, so the action
        // is called by hand.
        popup.setCurrentIndex(5);
        screen->locationSelectionAction();
        EXPECT_EQ(settings_->selectedLocation(), netflix_->cacheId());
        settle();
        // Still row 5, because the new choice is a favourite too and adds no row of its own.
        EXPECT_EQ(menu(*screen)[5], "*Netflix");
        // The favourite star of the panel toggles the connected location.
        settings_->setConnectedLocationId(germany_->cacheId());
        // Germany is already a favourite, so the toggle removes it. It was the only general one,
        // so its header goes as well and Netflix moves from row 5 to row 3.
        screen->favoriteButtonClicked();
        settle();
        EXPECT_EQ(menu(*screen),
                  (Items{"Best location", "---", "[Streaming]", "*Netflix", "---", "Add new favorite..."}));
    }
}

// Uses three favourites whose stored order differs from the alphabetical one, so sorting by name
// would be noticed.
TEST_F(MainScreenTest, FavouritesOfACategoryKeepTheirStoredOrder) {
    // Only two countries are added, as SetUp has already put Germany into the caches.
    for (const char* code : {"SE", "AT"}) {
        auto country = std::make_shared<api::Country>();
        country->countryCode = code;
        caches_.countries().add(country);
    }
    // Stored Austria, Sweden, Germany; by name Germany would come before Sweden.
    for (const char* code : {"AT", "SE", "DE"})
        settings_->favorites().add(api::CacheId{code, api::LocationGroup::general, 0});
    auto screen = makeScreen();
    using Items = std::vector<std::string>;
    EXPECT_EQ(menu(*screen), (Items{"*Best location", "---", "[General]", "Austria", "Sweden", "Germany",
                                    "---", "Add new favorite..."}));
}

TEST_F(MainScreenTest, TheLastConnectionErrorShowsUnderTheSwitchUntilItIsCleared) {
    // Set before the screen exists, so the screen has to read the current message when it is
    // built, not just react to changes.
    delegate_->setLastConnectionErrorMessage("No server answered.");
    auto screen = makeScreen();
    auto& detail = *screen->protectionStatusDetail;
    EXPECT_TRUE(detail.isVisible()) << "an error from before the screen appeared";
    EXPECT_EQ(detail.text(), "No server answered.");
    struct Row {
        std::optional<std::string> message;
        bool visible;
    };
    // The same screen goes through all rows: a missing message hides the label, and the next one
    // brings it back.
    for (const Row& row : {Row{std::nullopt, false}, Row{"The server is full.", true}, Row{"", true}}) {
        SCOPED_TRACE(row.message.value_or("(none)"));
        delegate_->setLastConnectionErrorMessage(row.message);
        settle();
        EXPECT_EQ(detail.isVisible(), row.visible);
        EXPECT_EQ(detail.text().toStdString(), row.message.value_or(""));
    }
}

}  // namespace
}  // namespace hv::ui::test

namespace hv::ui::test {
namespace {

// The second round shows that hiding really removes the animation and showing adds it anew: a
// leftover from the first round would make the count 2.
TEST_F(MainScreenTest, TheActivitySpinnerTurnsExactlyWhileOnView) {
    ActivityScreenViewController screen;
    for (int appearance = 0; appearance < 2; ++appearance) {
        screen.show();
        EXPECT_EQ(screen.animationView->cirlceLayer->animationCount(), 1u);
        screen.hide();
        EXPECT_EQ(screen.animationView->cirlceLayer->animationCount(), 0u);
    }
}

TEST_F(MainScreenTest, TheAlertPanelEndsOnlyWithOkWhichDisconnects) {
    // Starts from connected, so the disconnected status checked at the end can be put down to the
    // OK button.
    core_->report(VpnConnectionStatus::connected);
    settle();
    auto* panel = new AlertPanelViewController(context_);
    panel->message = "Your connection is not protected.";
    std::unique_ptr<QDialog> window(AlertPanelViewController::makeWindow(panel));
    int result = -1;
    // exec blocks in its own event loop, so the checks are queued beforehand and run inside it,
    // once the window is open.
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(window->windowTitle(), "Halvane VPN");
        EXPECT_EQ(panel->messageLabel->text(), "Your connection is not protected.");
        EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
        // Equal minimum and maximum sizes mean that the window cannot be resized.
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        // While the panel is shown it is registered once as a keep-open requester; after exec the
        // entry must be gone.
        EXPECT_EQ(statusbar_->keepOpen.count(panel), 1u);
        // Neither closing nor rejecting may end the dialog. If one did, exec would not return
        // Accepted and the visibility check would fail.
        window->close();
        window->reject();
        EXPECT_TRUE(window->isVisible());
        panel->okButton->click();
    });
    result = window->exec();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(manager_->vpnStatus(), VpnConnectionStatus::disconnected);
    EXPECT_EQ(statusbar_->keepOpen.count(panel), 0u);

    // Without a delegate nothing is disconnected, but OK still ends the run.
    auto* lonePanel = new AlertPanelViewController(ScreenContext{});
    std::unique_ptr<QDialog> loneWindow(AlertPanelViewController::makeWindow(lonePanel));
    // Queued before exec for the same reason as above: without the click the dialog would keep
    // running and the test would not end.
    QTimer::singleShot(0, [&] { lonePanel->okButton->click(); });
    EXPECT_EQ(loneWindow->exec(), QDialog::Accepted);
}

}  // namespace
}  // namespace hv::ui::test
