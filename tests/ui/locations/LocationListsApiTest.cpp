// The detached window's location lists as the application makes them (the tray wiring's detached content),
// fed by the real application delegate and API facade from the service emulator on loopback: its generated
// server list, and fixtures of our own where a case needs particular rows (full cities, streaming services).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "analytics/TrackingEvent.h"
#include "app/ui/TrayWiring.h"
#include "foundation/AppNotificationName.h"
#include "support/LogCapture.h"
#include "ui/locations/CitySelectionViewController.h"
#include "ui/locations/CountrySelectionViewController.h"
#include "ui/locations/LocationFakes.h"
#include "ui/locations/RateLimitedlView.h"
#include "ui/locations/SwitchServerAlert.h"
#include "ui/main/MainFixture.h"

namespace hv::ui::test {
namespace {

using vpncore::VpnConnectionStatus;

// Reads and parses the file again on each call, so a test may change the result freely. A file
// that can't be opened makes the parser throw, which ends the test at once instead of leaving an
// empty list to puzzle over.
nlohmann::json fixture(const std::string& name) {
    return nlohmann::json::parse(std::ifstream(std::string(HV_LOCATION_FIXTURES) + "/" + name));
}

// The fixture's cities of one country.
nlohmann::json citiesOf(const std::string& code) {
    // Starts as an array, not a null value, so a code without cities is dumped as "[]", a valid
    // empty answer for the service to give.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& city : fixture("cities.json"))
        if (city["countrycode"] == code) out.push_back(city);
    return out;
}

// The detached window's right side as the lists ask it.
class RecordingRightSide : public QWidget, public AdvancedRightContainerHandler {
  public:
    void showCitySelection(std::shared_ptr<LocationCountry> country) override {
        // Keeps the very object the list handed over, not a copy of its data, so a test can pass
        // it on to the city list as the window would.
        shownCountries.push_back(std::move(country));
    }
    void showCountrySelection() override { ++countryListShown; }

    std::vector<std::shared_ptr<LocationCountry>> shownCountries;
    int countryListShown = 0;
};

// Every test runs the same way: script the service's answer, make a screen, show it, then run the
// event loop until its effect is seen. The recorders below catch what leaves a list: analytics
// events, location changes and navigation.
class LocationListsApiTest : public MainFixture {
  protected:
    // The event channel and the observer are in place before sign-in. The request log is cleared
    // after it, so a test counts only what its own screens send.
    LocationListsApiTest() {
        analytics::EventChannel::setShared(events_);
        token_ = center_.addObserver(std::string(rawValue(AppNotificationName::locationChanged)),
                                     [this](const Notification&) { ++locationChanges_; });
        // Qt treats a child widget as visible only while its ancestors are shown, so the right
        // side is shown before any list is put in it.
        rightSide_.show();
        signIn();
        emulator_->clearRequests();
    }
    // The shared channel outlives a single test, so it is reset here. Otherwise a later test's
    // events would go to this one's recorder.
    ~LocationListsApiTest() override { analytics::EventChannel::setShared(nullptr); }

    // The screen the application shows for a left-menu item, in the detached window's right side.
    template <typename Screen>
    Screen* makeList(ContextItemIdentifier item) {
        auto options = app::applicationStatusbarOptions(context_, [](const std::string&) {});
        // The cast also checks which screen an item leads to: countryList, streaming and
        // downloading all give the country list class, and cityList gives the city one.
        auto* screen = dynamic_cast<Screen*>(options.makeDetachedContent(item, &rightSide_));
        EXPECT_NE(screen, nullptr);
        return screen;
    }
    // Shows the list and waits for its rows.
    ::testing::AssertionResult showAndFill(LocationListViewController& screen) {
        // Showing the list starts its fetch, so a scripted answer has to be queued before this
        // call.
        screen.show();
        if (runUntil([&] { return !screen.tableItems().empty(); })) return ::testing::AssertionSuccess();
        // The requests seen tell two failures apart: a list that never asked, and one that asked
        // but made no rows of the answer.
        auto failure = ::testing::AssertionFailure() << "no rows; the service saw:";
        for (const auto& request : emulator_->requests())
            failure << "\n  " << request.method << " " << request.target;
        return failure;
    }
    // The city list fetches twice on its first showing: for the country handed over, and as it appears.
    void answerNextList(const nlohmann::json& rows, int times = 1) {
        // Queues the rows for the next `times` requests to the servers endpoint. The count has to
        // match the fetches a screen makes: one left over would answer a later request in the same
        // test.
        emulator_->script("GET", "servers", emulator::ScriptedAnswer{200, {}, rows.dump(), {}}, times);
    }
    int serverRequests() const {
        int count = 0;
        // Counts by the end of the path, so whatever comes before "/servers" makes no difference.
        // The count runs from the start of the test and covers all screens together, which is why
        // tests compare it with an earlier reading.
        for (const auto& request : emulator_->requests())
            if (request.path.ends_with("/servers")) ++count;
        return count;
    }
    static std::vector<std::string> titles(const LocationListViewController& screen) {
        std::vector<std::string> out;
        for (const auto& row : screen.tableItems()) out.push_back(row.title);
        return out;
    }
    static QString loadText(const LocationListViewController& screen, int row) {
        // Asks the model for its display text, the same text the table view draws.
        return screen.model()->index(row, LocationTableModel::load).data().toString();
    }
    // Gives the row's current position, which changes with sorting and filtering, so tests look it
    // up again at each use. A missing title gives -1, which is not a valid index into
    // tableItems().
    static int rowOf(const LocationListViewController& screen, const std::string& title) {
        const auto& rows = screen.tableItems();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].title == title) return static_cast<int>(i);
        return -1;
    }

    // As a member of this class it is destroyed before those of MainFixture, so child screens go
    // while the context and the emulator they use still exist.
    RecordingRightSide rightSide_;
    std::shared_ptr<hv::test::RecordingChannel> events_ = std::make_shared<hv::test::RecordingChannel>();
    NotificationCenter::Token token_;
    int locationChanges_ = 0;
};

TEST_F(LocationListsApiTest, TheListsFillFromTheServiceAndSearch) {
    auto* countries = makeList<CountrySelectionViewController>(ContextItemIdentifier::countryList);
    ASSERT_TRUE(showAndFill(*countries));
    // One row per country of the service's cities, by title.
    std::set<std::string> codes;
    // Several sites can share a country, so the set reduces them to one code per expected row.
    for (const auto& site : emulator_->data().sites()) codes.insert(site.countryCode);
    EXPECT_EQ(countries->tableItems().size(), codes.size());
    const auto shown = titles(*countries);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(countries->navigatioBar()->searchField()->placeholderText(), "Search");

    countries->navigatioBar()->searchField()->setFocus();
    QTest::keyClicks(countries->navigatioBar()->searchField(), "DE");
    // The match ignores case: "de" is inside Denmark and Sweden, while Germany comes in only
    // through its code DE.
    EXPECT_EQ(titles(*countries), (std::vector<std::string>{"Denmark", "Germany", "Sweden"}))
        << "the titles that hold the text, and the country the region code names";
    // Still one after two typed letters, so typing itself sends no such event.
    EXPECT_EQ(events_->count("ObjectClickedEvent"), 1u) << "the search field's focus";

    auto* streaming = makeList<CountrySelectionViewController>(ContextItemIdentifier::streaming);
    // Queued after the country list has been filled, so that the streaming screen's fetch is the
    // one to take it.
    answerNextList(fixture("streaming.json"));
    ASSERT_TRUE(showAndFill(*streaming));
    EXPECT_EQ(titles(*streaming), (std::vector<std::string>{"United States", "United Kingdom", "Japan"}))
        << "in the service's order";
    EXPECT_EQ(loadText(*streaming, 0), "") << "a streaming service shows no load";
    QTest::keyClicks(streaming->navigatioBar()->searchField(), "iplayer");
    EXPECT_EQ(titles(*streaming), std::vector<std::string>{"United Kingdom"}) << "found by its service";
    // setText replaces the earlier search in one step, where typed keys would be added to
    // "iplayer".
    streaming->navigatioBar()->searchField()->setText("ArrtfJSBirz");
    EXPECT_EQ(streaming->tableItems().size(), 3u) << "the hidden word shows every row";
    streaming->navigatioBar()->searchField()->setText("arrtfjsbirz ");
    EXPECT_TRUE(streaming->tableItems().empty()) << "with a trailing space it is a search";
}

TEST_F(LocationListsApiTest, TheChevronOpensTheCitiesOfACountryWithTwoOrMore) {
    auto* countries = makeList<CountrySelectionViewController>(ContextItemIdentifier::countryList);
    answerNextList(fixture("cities.json"));
    ASSERT_TRUE(showAndFill(*countries));
    EXPECT_EQ(titles(*countries), (std::vector<std::string>{"France", "Germany", "United Kingdom"}));
    // France has a single city in the fixture, so a city list would offer no further choice.
    EXPECT_FALSE(countries->model()->showsDetail(rowOf(*countries, "France"))) << "one city";
    ASSERT_TRUE(countries->model()->showsDetail(rowOf(*countries, "Germany")));

    hv::test::clickCell(*countries, rowOf(*countries, "Germany"), LocationTableModel::detail);
    // Selecting a row is what chooses a location, as the next test shows, so opening the cities
    // must leave the selection empty.
    EXPECT_TRUE(countries->tableView()->selectionModel()->selectedRows().isEmpty())
        << "the chevron is a button: the row is not chosen";
    ASSERT_EQ(rightSide_.shownCountries.size(), 1u);
    EXPECT_EQ(events_->count("ObjectClickedEvent"), 1u) << "expandServerList";

    auto* cities = makeList<CitySelectionViewController>(ContextItemIdentifier::cityList);
    // Two answers, because both setData and the first showing fetch. With one, the second fetch
    // would bring the emulator's generated cities in place of the fixture's.
    answerNextList(citiesOf("DE"), 2);
    // The value inside std::any has to be exactly a shared_ptr to LocationCountry, since an any is
    // read back only by its exact type.
    cities->setData(std::any(rightSide_.shownCountries[0]));
    ASSERT_TRUE(showAndFill(*cities));
    EXPECT_EQ(cities->navigatioBar()->titleLabel()->text(), "Germany");
    EXPECT_EQ(titles(*cities), (std::vector<std::string>{"Berlin", "Frankfurt am Main", "Munich"}));
    // Both lists hold the same country object, so the mark set through the city list shows here
    // without another fetch.
    EXPECT_TRUE(countries->tableItems()[rowOf(*countries, "Germany")].location->isPinned)
        << "the country handed over is pinned in the country list too";

    // A failed fetch shows no cities rather than the last answer's. Both fetches of the first showing are
    // answered first: otherwise the refresh could take the second of them and that fetch the failure.
    ASSERT_TRUE(runUntil([&] { return serverRequests() >= 3; }));
    // The three requests waited for are the country list's one and the city list's two. With those
    // gone, the failure can only meet the refresh below.
    emulator_->script("GET", "servers", emulator::ScriptedAnswer{500, {}, "down", {}});
    cities->refreshItems();
    EXPECT_TRUE(runUntil([&] { return cities->tableItems().empty(); }));
    cities->backAction();
    EXPECT_EQ(rightSide_.countryListShown, 1);
}

TEST_F(LocationListsApiTest, AClickChoosesTheLocationAndAFullOneOnlyTellsSo) {
    auto* cities = makeList<CitySelectionViewController>(ContextItemIdentifier::cityList);
    answerNextList(citiesOf("DE"), 2);
    // A country built from one city is enough to say whose cities to fetch; the complete German
    // set comes with the two scripted answers.
    cities->setData(std::any(std::make_shared<LocationCountry>(
        api::Country::fromCities({api::City::fromJson(citiesOf("DE")[0])}))));
    ASSERT_TRUE(showAndFill(*cities));

    // Selecting through the view takes the same path as a click on the row. The choice is stored
    // before the call returns, so no waiting is needed.
    cities->tableView()->selectRow(rowOf(*cities, "Berlin"));
    const auto berlin = cities->tableItems()[rowOf(*cities, "Berlin")].location->cacheId();
    EXPECT_EQ(settings_->selectedLocation(), berlin);
    EXPECT_EQ(locationChanges_, 1);

    EXPECT_EQ(loadText(*cities, rowOf(*cities, "Berlin")), "40 %");
    EXPECT_EQ(loadText(*cities, rowOf(*cities, "Munich")), "FULL");
    // Munich is now the selected row but not the chosen location: the setting keeps Berlin, and no
    // second notification is sent.
    cities->tableView()->selectRow(rowOf(*cities, "Munich"));
    EXPECT_EQ(settings_->selectedLocation(), berlin) << "a full city is not chosen";
    EXPECT_EQ(locationChanges_, 1);
    ASSERT_TRUE(cities->fullNote());
    EXPECT_TRUE(cities->fullNote()->text().startsWith("Oops!"));
    EXPECT_EQ(events_->count("ServerFullEvent"), 1u);
    // The double click acts on the selected row, still Munich, so the full check has to hold on
    // this path as well.
    cities->tableViewDoubleClick();
    EXPECT_EQ(core_->connects, 0) << "nor connected";
}

TEST_F(LocationListsApiTest, ADoubleClickWhileConnectedAsksAndAConfirmationWithTheBoxIsRemembered) {
    auto* countries = makeList<CountrySelectionViewController>(ContextItemIdentifier::countryList);
    answerNextList(fixture("cities.json"));
    ASSERT_TRUE(showAndFill(*countries));
    // The status travels from the core to the manager through the event loop. It has to arrive
    // before the double click, because the question is asked only while connected.
    core_->report(VpnConnectionStatus::connected);
    settle();
    ASSERT_EQ(manager_->vpnStatus(), VpnConnectionStatus::connected);

    countries->tableView()->selectRow(rowOf(*countries, "France"));
    countries->tableViewDoubleClick();
    // The double click returns with the box still open, so the test can find it among the window's
    // children and answer it.
    auto* box = countries->window()->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr) << "asks while connected";
    EXPECT_EQ(box->text(), "Switching servers mid-session may expose your traffic. Are you sure?");
    // Ticked before the button is pressed, as the box's state counts when the answer is given.
    box->checkBox()->setChecked(true);
    // The button is found by its text because the order of a message box's buttons differs between
    // platforms.
    for (auto* button : box->buttons())
        if (button->text() == "Switch server") button->click();
    ASSERT_TRUE(runUntil([&] { return core_->connects == 1; }));
    EXPECT_EQ(core_->server->countryCode(), "FR") << "a server of the row's country";
    EXPECT_TRUE(defaults_->hasStoredValue(SwitchServerAlert::suppressionKey));

    // Connected again, the state in which the first double click asked. Without this, a missing
    // box would prove nothing about the remembered answer.
    core_->report(VpnConnectionStatus::connected);
    settle();
    countries->tableView()->selectRow(rowOf(*countries, "Germany"));
    countries->tableViewDoubleClick();
    EXPECT_EQ(countries->window()->findChild<QMessageBox*>(), nullptr) << "not asked again within the day";
    ASSERT_TRUE(runUntil([&] { return core_->connects == 2; }));
    EXPECT_EQ(core_->server->countryCode(), "DE");
}

TEST_F(LocationListsApiTest, ARateLimitShowsTheCountdownUntilTheServiceTakesRequestsAgain) {
    // The limit is set before the list is shown, so its very first fetch runs into it.
    emulator_->rateLimit("servers", 42);
    auto* countries = makeList<CountrySelectionViewController>(ContextItemIdentifier::countryList);
    countries->show();
    auto* countdown = countries->rateLimitedlView();
    ASSERT_TRUE(runUntil([&] { return countdown->isCounting(); }));
    EXPECT_TRUE(countdown->isVisible());
    // Whole seconds left, truncated: the answer's 42 less the moment it took to get here.
    const QString first = countdown->textField()->text();
    // The leading 4 fits both 42 and 41, so a second lost on the way doesn't fail the check.
    EXPECT_TRUE(first.startsWith("Whoops! Too many requests.\n\nPlease try again in 4"));
    EXPECT_TRUE(first.contains("42 seconds") || first.contains("41 seconds")) << first.toStdString();
    // The wait is longer than two one-second steps, so a tick that comes late is still seen.
    ASSERT_TRUE(runUntil([&] { return countdown->textField()->text() != first; }, 2500)) << "counts down";

    // A start while counting is dropped, its completion too; so is the list's own start after a refetch.
    int laterCompletions = 0;
    // The completion counter is checked only after the countdown has ended, the moment at which a
    // completion wrongly kept would have run.
    countdown->startCountdown(api::Endpoint::servers, [&](bool) { ++laterCompletions; });
    const int requests = serverRequests();
    countries->refreshItems();
    settle(100);
    EXPECT_EQ(serverRequests(), requests) << "the API sends nothing while the limit holds";

    // Clears the limit on the API's side only. The view isn't told and finds out at its next tick,
    // hence the wait below.
    api_->setRateLimit(api::Endpoint::servers, 0);
    ASSERT_TRUE(runUntil([&] { return !countdown->isCounting(); }, 2500));
    EXPECT_FALSE(countdown->isVisible()) << "hidden at the first tick after the end";
    EXPECT_EQ(laterCompletions, 0);
    countries->refreshItems();
    EXPECT_TRUE(runUntil([&] { return !countries->tableItems().empty(); })) << "the list fills again";
}

TEST_F(LocationListsApiTest, AScreenClosedBeforeTheAnswerDropsItOrStillTakesItWhenOnlyHidden) {
    // The delay of 400 ms leaves time to hide or delete a screen while its request is still
    // unanswered.
    const auto slow = [&] {
        emulator_->script(
            "GET", "servers",
            emulator::ScriptedAnswer{200, {}, fixture("cities.json").dump(), std::chrono::milliseconds(400)});
    };
    // Hidden (the window moved to another item): the screen is kept and the answer fills it.
    auto* hidden = makeList<CountrySelectionViewController>(ContextItemIdentifier::countryList);
    slow();
    hidden->show();
    // Hidden before the event loop runs again, so the answer can't have come while the screen was
    // shown.
    hidden->hide();
    EXPECT_TRUE(runUntil([&] { return hidden->tableItems().size() == 3; }));

    // Closed (the detached window deletes its screens): the answer goes nowhere.
    auto* closed = makeList<CountrySelectionViewController>(ContextItemIdentifier::countryList);
    slow();
    const int requests = serverRequests();
    closed->show();
    // Waits until the service has the request but, being slow, has not yet answered, so the
    // deletion falls between the two.
    ASSERT_TRUE(runUntil([&] { return serverRequests() == requests + 1; }));
    // The log capture starts only after this, so table updates from the earlier, hidden screen are
    // not mistaken for the closed one's.
    delete closed;
    // A screen that takes an answer rebuilds its table, and says so.
    hv::test::LogCapture log;
    ASSERT_TRUE(runUntil([&] {
        return api::Caches::shared().countries().get(api::CacheId{"FR", api::LocationGroup::general, 0}) !=
               nullptr;
    })) << "the delegate took the answer";
    settle(100);
    EXPECT_FALSE(log.contains("updateTable(filter:)")) << "the closed screen did not";
    EXPECT_EQ(serverRequests(), requests + 1) << "and nothing fetched again";
}

TEST_F(LocationListsApiTest, TheRefreshFollowsTheServiceStatusInterval) {
    auto* countries = makeList<CountrySelectionViewController>(ContextItemIdentifier::downloading);
    // Drops any status already held, so the list has to use its fallback of 1800 seconds, or 30
    // minutes.
    api_->setCachedStatus(std::nullopt);
    countries->show();
    EXPECT_EQ(countries->updateTimer().interval(), 1800 * 1000) << "without a status";
    countries->hide();
    // A hidden list doesn't go on polling the service; showing it starts the timer again.
    EXPECT_FALSE(countries->updateTimer().isActive());

    bool done = false, answered = false;
    // `done` is set on failure too, so a failed request ends the wait and is reported by the check
    // on `answered`, not as a timeout.
    api_->getStatus([&](const auto& result) {
        answered = static_cast<bool>(result);
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_TRUE(answered) << "the emulator's status answer";
    // The interval is worked out anew at each showing, so the list has to be shown again for the
    // status just fetched to count: 1200 seconds in place of 1800.
    countries->show();
    EXPECT_EQ(countries->updateTimer().interval(), 1200 * 1000) << "the service's status_update_interval";
    const int requests = serverRequests();
    // Changing the interval of a running timer restarts it with the new period, so the fetches
    // come within the test's wait instead of after 20 minutes.
    countries->updateTimer().setInterval(50);  // the period, shortened: each one fetches again
    EXPECT_TRUE(runUntil([&] { return serverRequests() >= requests + 2; }));
}

}  // namespace
}  // namespace hv::ui::test
