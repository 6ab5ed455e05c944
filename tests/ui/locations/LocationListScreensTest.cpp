/*
 * Drives the country, city and favourites lists, the switch-server question and the rate-limit
 * countdown without a service behind them. Showing a list, or giving the city list a country,
 * leaves a completion in the scripted handler, and the test answers it by index at the time and in
 * the order it wants. Clicks then go through the real table into real Settings, which post
 * locationChanged on the fixture's centre, while connects and navigation end up in recording
 * fakes. An index is valid only once the matching fetch has been made, so tests show the screen
 * first. Time for the question and the countdown is moved by hand.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <limits>

#include "analytics/TrackingDefaults.h"
#include "foundation/AppNotificationName.h"
#include "foundation/CacheLocationResolver.h"
#include "foundation/LocationRecords.h"
#include "foundation/Settings.h"
#include "platform/qt/QtMainQueue.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ProcessDefaults.h"
#include "support/RecordingStatusbar.h"
#include "support/qt/QtTestApp.h"
#include "ui/locations/CitySelectionViewController.h"
#include "ui/locations/CountrySelectionViewController.h"
#include "ui/locations/FavoritesSelectionViewController.h"
#include "ui/locations/LocationFakes.h"
#include "ui/locations/LocationScreens.h"
#include "ui/locations/RateLimitedlView.h"
#include "ui/locations/SwitchServerAlert.h"
#include "ui/statusbar/DetachedWindow.h"
#include "ui/statusbar/Popover.h"

namespace hv::ui {
namespace {

using Kind = CountrySelectionViewController::Kind;

// The city count is only a number on the record: 1 hides the row's chevron and 2 or more shows it,
// with no city records needed. A full country is listed but can be neither chosen nor connected.
std::shared_ptr<api::Country> countryWithCities(const std::string& code, int cities, bool full = false) {
    auto record = hv::test::country(code);
    record->citiesCount = cities;
    record->isFull = full;
    return record;
}

// The context holds plain pointers to the fixture's members, so a screen made from it must not be
// used after the fixture is gone. A test that needs isConnected sets it before it builds its
// screen.
class LocationScreensTest : public ::testing::Test {
  protected:
    // The Qt application must exist before a test creates its first widget. The defaults come from
    // a process-wide helper, so they are emptied here; otherwise a choice, a favourite or a
    // suppressed question from one test could decide the next.
    LocationScreensTest() {
        hv::test::qtApp();
        MainQueue::install(&queue_);
        defaults_->removeAll();
        settings_.setLocationResolver(&resolver_);
        context_.handler = &handler_;
        context_.settings = &settings_;
        context_.center = &center_;
        context_.locations = &resolver_;
        context_.clock = &clock_;
        context_.container = &container_;
        token_ = center_.addObserver(std::string(rawValue(AppNotificationName::locationChanged)),
                                     [this](const Notification&) { ++locationChanges_; });
    }
    // resolver_ is declared after settings_ and is therefore destroyed before it. Taking the
    // pointer back here keeps settings_ from holding a destroyed resolver, and the main queue is
    // uninstalled before queue_ goes for the same reason.
    ~LocationScreensTest() override {
        settings_.setLocationResolver(nullptr);
        MainQueue::install(nullptr);
    }

    // Section headers are rows as well, so a favourites list gives its header titles here too, in
    // the order the table has at the moment.
    static std::vector<std::string> titles(const LocationListViewController& screen) {
        std::vector<std::string> out;
        for (const auto& row : screen.tableItems()) out.push_back(row.title);
        return out;
    }
    // Gives the first row with the title, or -1 if there is none. Sorting and searching move rows,
    // so look the row up again after either of them instead of keeping the number.
    static int rowOf(const LocationListViewController& screen, const std::string& title) {
        const auto& rows = screen.tableItems();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].title == title) return static_cast<int>(i);
        return -1;
    }
    static void click(LocationListViewController& screen, int row, int column) {
        hv::test::clickCell(screen, row, column);
    }

    QtMainQueue queue_;
    hv::test::ManualClock clock_;
    std::shared_ptr<UserDefaults> defaults_ = hv::test::processDefaults();
    NotificationCenter center_;
    // The order of these members matters: Settings is built from the defaults, the centre and the
    // clock, and so has to come after them.
    Settings settings_{*defaults_, center_, clock_};
    api::Caches caches_{std::nullopt};
    // The resolver gets a function instead of the list, so it sees dedicated IPs that a test sets
    // after the fixture was built.
    CacheLocationResolver resolver_{
        caches_, [this]() -> const DedicatedIPList& { return settings_.dedicatedIPs().dedicatedIPs(); }};
    hv::test::ScriptedLocationListHandler handler_;
    hv::test::RecordingContainer container_;
    LocationScreenContext context_;
    NotificationCenter::Token token_;
    int locationChanges_ = 0;
};

// The answer comes in the order GB, FR, DE. The country list sorts it by the titles shown, not by
// code, while the streaming list leaves its rows as they came.
TEST_F(LocationScreensTest, CountryListsFillSortAndSearch) {
    CountrySelectionViewController countries(Kind::countries, context_);
    countries.show();
    ASSERT_EQ(handler_.countries.size(), 1u) << "appearing fetches";
    handler_.countries[0](
        api::CountryList{countryWithCities("GB", 4), countryWithCities("FR", 1), countryWithCities("DE", 2)});
    EXPECT_EQ(titles(countries), (std::vector<std::string>{"France", "Germany", "United Kingdom"}));
    EXPECT_FALSE(countries.model()->showsDetail(rowOf(countries, "France"))) << "one city: no chevron";
    EXPECT_TRUE(countries.model()->showsDetail(rowOf(countries, "Germany")));

    // Neither word is part of the title it finds: "de" is Germany's country code, and "uk" is in
    // neither "United Kingdom" nor its code GB. The second search also shows that each one filters
    // the full list and not what the previous search left.
    countries.navigatioBar()->searchField()->setText("de");
    EXPECT_EQ(titles(countries), std::vector<std::string>{"Germany"});
    countries.navigatioBar()->searchField()->setText("uk");
    EXPECT_EQ(titles(countries), std::vector<std::string>{"United Kingdom"});

    // Row 0 counts in the filtered table. Without the filter it would be France, so getting GB
    // shows that the click is mapped through the rows on view.
    click(countries, 0, LocationTableModel::detail);
    ASSERT_EQ(container_.shownCountries.size(), 1u);
    EXPECT_EQ(container_.shownCountries[0]->countryCode(), "GB");

    CountrySelectionViewController streaming(Kind::streaming, context_);
    streaming.show();
    ASSERT_EQ(handler_.streaming.size(), 1u);
    // United States comes before United Kingdom on purpose, as sorting by title would turn the two
    // round.
    handler_.streaming[0](
        api::CountryList{hv::test::country("US", api::LocationGroup::streaming, "Netflix", 1),
                         hv::test::country("GB", api::LocationGroup::streaming, "BBC iPlayer", 2)});
    EXPECT_EQ(titles(streaming), (std::vector<std::string>{"United States", "United Kingdom"}))
        << "kept in the answer's order";
    streaming.navigatioBar()->searchField()->setText("iplayer");
    EXPECT_EQ(titles(streaming), std::vector<std::string>{"United Kingdom"}) << "found by service name";
    EXPECT_FALSE(streaming.model()->showsDetail(0));
}

// A new icon per row and paint would parse and render its SVG each time; the list keeps one per name, also
// over the reload of a keystroke.
TEST_F(LocationScreensTest, RowsShowOneKeptImagePerName) {
    CountrySelectionViewController countries(Kind::countries, context_);
    countries.show();
    // Germany appears twice, with different city counts, so that two separate rows have to share
    // one flag.
    handler_.countries[0](
        api::CountryList{countryWithCities("DE", 2), countryWithCities("DE", 3), countryWithCities("FR", 2)});
    // QIcon::cacheKey() is equal for copies of one icon and differs between icons made separately,
    // even from the same picture. Equal keys therefore mean that the image was kept, not merely
    // that it looks the same.
    const auto image = [&](int row, int column) {
        const auto icon =
            countries.model()->data(countries.model()->index(row, column), Qt::DecorationRole).value<QIcon>();
        EXPECT_FALSE(icon.isNull()) << row << "," << column;
        return icon.cacheKey();
    };
    const auto germanFlag = image(rowOf(countries, "Germany"), LocationTableModel::title);
    const auto star = image(0, LocationTableModel::favorite);
    EXPECT_EQ(image(1, LocationTableModel::title), germanFlag) << "both German rows";
    EXPECT_NE(image(rowOf(countries, "France"), LocationTableModel::title), germanFlag);
    EXPECT_EQ(image(2, LocationTableModel::favorite), star);
    EXPECT_EQ(image(0, LocationTableModel::detail), image(1, LocationTableModel::detail));

    countries.navigatioBar()->searchField()->setText("ger");
    EXPECT_EQ(image(0, LocationTableModel::title), germanFlag);
    EXPECT_EQ(image(0, LocationTableModel::favorite), star);
}

TEST_F(LocationScreensTest, TheCityListPinsItsCountryAndGoesBack) {
    CountrySelectionViewController countries(Kind::countries, context_);
    countries.show();
    handler_.countries[0](api::CountryList{countryWithCities("DE", 2), countryWithCities("AT", 2)});
    click(countries, rowOf(countries, "Germany"), LocationTableModel::detail);
    ASSERT_EQ(container_.shownCountries.size(), 1u);

    CitySelectionViewController cities(context_);
    // A std::any gives its value back only for the exact type put in. The recorded pointer already
    // is a shared_ptr to LocationCountry, which is what the list gets here; a pointer to another
    // type would not match.
    cities.setData(std::any(container_.shownCountries[0]));
    cities.show();
    EXPECT_EQ(cities.navigatioBar()->titleLabel()->text(), "Germany");
    ASSERT_FALSE(handler_.cityRequests.empty());
    // The last request is taken because both setData() and show() may lead to a fetch; what counts
    // is that the newest one asks for the shown country and gets the answer.
    EXPECT_EQ(handler_.cityRequests.back(), "DE");
    handler_.cities.back()(api::CityList{hv::test::city("DE", "Munich"), hv::test::city("DE", "Berlin")});
    EXPECT_EQ(titles(cities), (std::vector<std::string>{"Berlin", "Munich"}));

    countries.sortBy("title", false);
    EXPECT_EQ(titles(countries)[0], "Germany") << "the shown country is pinned in the country list too";
    cities.backAction();
    EXPECT_EQ(container_.countryListShown, 1);
}

TEST_F(LocationScreensTest, AClickChoosesTheLocationAndAFullOneOnlyShowsTheNote) {
    CountrySelectionViewController countries(Kind::countries, context_);
    countries.show();
    handler_.countries[0](api::CountryList{countryWithCities("DE", 2), countryWithCities("FR", 2, true)});
    // Selecting the row is enough to choose it: the list reacts to the selection and not to the
    // mouse, so keyboard movement through the table chooses as well.
    countries.tableView()->selectRow(rowOf(countries, "Germany"));
    EXPECT_EQ(settings_.selectedLocation(), (api::CacheId{"DE", api::LocationGroup::general, 0}));
    EXPECT_EQ(locationChanges_, 1);

    // Selecting the full country leaves the earlier choice standing and posts nothing, so the id
    // is still Germany's and the count stays at 1.
    countries.tableView()->selectRow(rowOf(countries, "France"));
    EXPECT_EQ(settings_.selectedLocation(), (api::CacheId{"DE", api::LocationGroup::general, 0}));
    EXPECT_EQ(locationChanges_, 1);
    ASSERT_TRUE(countries.fullNote());
    EXPECT_TRUE(countries.fullNote()->isVisible());
    countries.tableViewDoubleClick();
    EXPECT_TRUE(handler_.connects.empty()) << "a full location is not connected";

    // The note is a window of its own: it goes with the list when the window shows something else.
    QPointer<QLabel> note = countries.fullNote();
    countries.hide();
    EXPECT_TRUE(note.isNull() || !note->isVisible());
    // Objects handed to deleteLater() go only when their DeferredDelete event is delivered.
    // Sending those events here does it without running the event loop, and the QPointer then
    // turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(note.isNull());
}

TEST_F(LocationScreensTest, ADoubleClickWhileConnectedAsksUnlessConfirmedWithinADay) {
    // The function captures this variable by reference, so setting it later changes what the
    // screen already built is told.
    bool connected = false;
    context_.isConnected = [&] { return connected; };
    CountrySelectionViewController countries(Kind::countries, context_);
    countries.show();
    handler_.countries[0](api::CountryList{countryWithCities("DE", 2)});
    countries.tableView()->selectRow(0);

    countries.tableViewDoubleClick();
    ASSERT_EQ(handler_.connects.size(), 1u) << "not connected: at once";
    EXPECT_EQ(handler_.initiators[0], app::ConnectionInitiator::user);

    connected = true;
    // Opens the question by a double click, sets the tick, presses the button with the given text
    // and waits until the box is gone. Without the wait, the next findChild() could find the old
    // box. A failed ASSERT only leaves this lambda, which is also why it must return void.
    auto answer = [&](bool tick, const char* button) {
        countries.tableViewDoubleClick();
        auto* box = countries.findChild<QMessageBox*>();
        ASSERT_TRUE(box) << "asks while connected";
        box->checkBox()->setChecked(tick);
        for (auto* candidate : box->buttons())
            if (candidate->text() == button) candidate->click();
        hv::test::processEventsUntil([&] { return !countries.findChild<QMessageBox*>(); }, 2000);
    };
    // The tick counts only together with a confirmed switch, so ticking it and cancelling must
    // leave no stored value.
    answer(true, "Cancel");
    EXPECT_EQ(handler_.connects.size(), 1u);
    EXPECT_FALSE(defaults_->hasStoredValue(SwitchServerAlert::suppressionKey)) << "cancel suppresses nothing";

    answer(true, "Switch server");
    EXPECT_EQ(handler_.connects.size(), 2u);
    // The suppression lasts from the confirmed answer up to, but not including, 86,400 s. At
    // 86,399 s the connect goes through unasked and makes three; one second later the question is
    // back. The connect in between does not extend the period, or there would be no question then.
    clock_.advance(std::chrono::seconds(86399));
    countries.tableViewDoubleClick();
    EXPECT_FALSE(countries.findChild<QMessageBox*>()) << "suppressed for a day";
    EXPECT_EQ(handler_.connects.size(), 3u);

    clock_.advance(std::chrono::seconds(1));
    answer(false, "Switch server");
    EXPECT_EQ(handler_.connects.size(), 4u) << "asked again after 86,400 s";
}

TEST_F(LocationScreensTest, RemovingTheLastFavouriteOfASectionDropsItsHeader) {
    auto de = hv::test::country("DE");
    auto us = hv::test::country("US", api::LocationGroup::streaming, "Hulu", 3);
    // Favourites are saved as ids only. The list finds the records behind them through the
    // resolver, which reads these caches, so the countries have to be there before the list is
    // shown.
    caches_.countries().add({de, us});
    settings_.favorites().add(std::vector{de->cacheId(), us->cacheId()});
    FavoritesSelectionViewController favorites(context_);
    favorites.show();
    EXPECT_EQ(titles(favorites),
              (std::vector<std::string>{"GENERAL", "Germany", "STREAMING", "United States"}));
    // Hulu's country is the only row under STREAMING, so removing its star must take two rows
    // away: the location and the header above it.
    click(favorites, rowOf(favorites, "United States"), LocationTableModel::favorite);
    EXPECT_EQ(titles(favorites), (std::vector<std::string>{"GENERAL", "Germany"}));
    EXPECT_FALSE(settings_.favorites().contains(us->cacheId()));
    // Row 0 is the GENERAL header, which has no location to choose.
    favorites.tableView()->selectRow(0);
    EXPECT_EQ(locationChanges_, 0) << "a header cannot be chosen";
}

TEST_F(LocationScreensTest, ARefreshFollowsTheStatusIntervalAndAClosedScreenDropsItsAnswer) {
    // Made with new because the test deletes the screen while one of its fetches is still
    // unanswered.
    auto* countries = new CountrySelectionViewController(Kind::downloading, context_);
    countries->show();
    EXPECT_EQ(countries->refreshInterval(), std::chrono::seconds(1800)) << "no status";
    // QTimer counts in milliseconds: 1800 s are 1,800,000 ms.
    EXPECT_EQ(countries->updateTimer().interval(), 1800 * 1000);
    countries->hide();
    EXPECT_FALSE(countries->updateTimer().isActive());
    countries->show();
    // Each appearance fetches, so show, hide and show again give two requests. The second one
    // stays open over the delete below.
    ASSERT_EQ(handler_.downloading.size(), 2u);
    delete countries;
    // A screen that takes an answer rebuilds its table, and says so.
    hv::test::LogCapture log;
    // The completion outlives its screen inside the handler. Calling it now must not touch the
    // deleted object, and the missing log line shows that no table was rebuilt.
    handler_.downloading[1](api::CountryList{hv::test::country("SE")});
    EXPECT_FALSE(log.contains("updateTable(filter:)")) << "an answer after the screen closed is dropped";
    EXPECT_EQ(handler_.downloading.size(), 2u) << "and no fetch follows";
}

TEST_F(LocationScreensTest, TheRefreshIntervalIsBoundedAsTheApiBoundsIt) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // Values below a minute, zero and negative ones included, are raised to 60 s, and a value that
    // is not finite gives 1200 s, different from the 1800 s for no status. The largest result is
    // 2,147,483 s because QTimer holds its interval as an int of milliseconds: 2,147,483,000 still
    // fits under 2,147,483,647, and one second more would not.
    const struct {
        std::optional<double> status;
        milliseconds expected;
    } rows[] = {
        {std::nullopt, seconds(1800)},
        {0, seconds(60)},
        {-1, seconds(60)},
        {std::numeric_limits<double>::quiet_NaN(), seconds(1200)},
        {std::numeric_limits<double>::infinity(), seconds(1200)},
        {1e300, seconds(2147483)},
        {30, seconds(60)},
        {600, seconds(600)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status ? std::to_string(*row.status) : "no status");
        const auto interval = LocationListViewController::refreshInterval(row.status);
        // Both sides are counts of milliseconds; the difference of 1 leaves room for rounding from
        // the double.
        EXPECT_NEAR(static_cast<double>(interval.count()), static_cast<double>(row.expected.count()), 1.0);
        QTimer timer;
        timer.start(interval);
        // An interval too long for the int would come back from the timer changed.
        EXPECT_EQ(timer.interval(), static_cast<int>(interval.count())) << "the timer holds it";
    }
}

// The city list shows the answer to its last fetch only: an earlier answer that comes later, or one for the
// country it showed before, is dropped.
TEST_F(LocationScreensTest, TheCityListShowsOnlyTheAnswerToItsLastFetch) {
    CitySelectionViewController cities(context_);
    // Shown without a country, the list asks for nothing: the first request recorded below is the
    // one for DE.
    cities.show();
    const auto country = [](const std::string& code) {
        return std::any(std::make_shared<LocationCountry>(countryWithCities(code, 2)));
    };
    const api::CityList german{hv::test::city("DE", "Berlin"), hv::test::city("DE", "Munich")};
    const api::CityList austrian{hv::test::city("AT", "Vienna"), hv::test::city("AT", "Graz")};

    // On a shown list each setData() with a country fetches at once, so index 0 belongs to Germany
    // and index 1 to Austria. Answering 1 before 0 lets the outdated answer arrive last, when it
    // could overwrite the right rows.
    cities.setData(country("DE"));
    cities.setData(country("AT"));
    ASSERT_EQ(handler_.cityRequests, (std::vector<std::string>{"DE", "AT"}));
    handler_.cities[1](austrian);
    handler_.cities[0](german);
    EXPECT_EQ(titles(cities), (std::vector<std::string>{"Graz", "Vienna"})) << "Germany's answer came last";
    EXPECT_EQ(cities.navigatioBar()->titleLabel()->text(), "Austria");

    // Both fetches are for Austria this time, so comparing the country would not be enough to tell
    // them apart. Only the order of the fetches shows that index 2 is older than index 3.
    cities.refreshItems();
    cities.refreshItems();
    handler_.cities[3](api::CityList{hv::test::city("AT", "Linz")});
    handler_.cities[2](austrian);
    EXPECT_EQ(titles(cities), std::vector<std::string>{"Linz"}) << "the earlier refresh came last";

    // A city handed over changes the country on view without a fetch: the fetch on its way is not for it.
    cities.refreshItems();
    cities.setData(std::any(std::make_shared<LocationCity>(hv::test::city("DE", "Hamburg"))));
    EXPECT_EQ(cities.navigatioBar()->titleLabel()->text(), "Germany");
    // Three fetches for Austria after the first two make five. A fetch caused by the handed-over
    // city would be the sixth.
    ASSERT_EQ(handler_.cities.size(), 5u);
    handler_.cities[4](austrian);
    // The title already says Germany, but the rows stay those of the last accepted answer, since
    // the pending one was for Austria and is dropped.
    EXPECT_EQ(titles(cities), std::vector<std::string>{"Linz"});
    EXPECT_EQ(cities.contextItemIdentifier(), ContextItemIdentifier::countryList)
        << "it names itself as the country list does";
    EXPECT_EQ(cities.connectionSource(), analytics::ConnectionSource::allServers);
}

// Re-opened for another country, the city list in the detached window fetches only that country's cities,
// whatever order the answers come in.
TEST_F(LocationScreensTest, TheCityListReopenedForAnotherCountryFetchesOnlyThatCountry) {
    // The split view makes its screens through this function, with the fixture's context, and
    // keeps them. That reuse is what the test is about: a kept screen still knows its former
    // country when it is opened for the next one.
    DetachedSplitViewController split(
        [this](ContextItemIdentifier item, QWidget* parent) {
            return makeLocationScreen(item, context_, parent);
        },
        {}, center_);
    split.show();
    split.showCitySelection(std::make_shared<LocationCountry>(countryWithCities("DE", 2)));
    auto* cities =
        dynamic_cast<CitySelectionViewController*>(split.contentViewController()->shownController());
    ASSERT_NE(cities, nullptr);
    // Answers every fetch made so far, as the test does not depend on how many there were, so that
    // none for Germany stays open before the list is opened again.
    for (std::size_t i = 0; i < handler_.cities.size(); ++i)
        handler_.cities[i](api::CityList{hv::test::city("DE", "Berlin")});
    EXPECT_EQ(titles(*cities), std::vector<std::string>{"Berlin"});

    split.showCountrySelection();
    // Marks where the second opening begins. The handler adds to cityRequests and cities together,
    // so an index from here on names the same fetch in both.
    const std::size_t earlier = handler_.cityRequests.size();
    split.showCitySelection(std::make_shared<LocationCountry>(countryWithCities("AT", 2)));
    ASSERT_EQ(split.contentViewController()->shownController(), cities) << "the same screen, kept";
    ASSERT_GT(handler_.cityRequests.size(), earlier);
    for (std::size_t i = earlier; i < handler_.cityRequests.size(); ++i)
        EXPECT_EQ(handler_.cityRequests[i], "AT") << "fetch " << i;
    // Answered newest first, each with the cities of the country it asked for.
    for (std::size_t i = handler_.cities.size(); i-- > earlier;)
        handler_.cities[i](handler_.cityRequests[i] == "AT" ? api::CityList{hv::test::city("AT", "Vienna")}
                                                            : api::CityList{hv::test::city("DE", "Berlin")});
    EXPECT_EQ(titles(*cities), std::vector<std::string>{"Vienna"});
    EXPECT_EQ(cities->navigatioBar()->titleLabel()->text(), "Austria");
}

TEST_F(LocationScreensTest, TheStarTellsWhichWayItWentAndCellsNameTheirKind) {
    auto events = std::make_shared<hv::test::RecordingChannel>();
    // The shared channel outlives this test, so it is set back to null once the star clicks are
    // done; the fixture does not do that.
    analytics::EventChannel::setShared(events);
    CountrySelectionViewController countries(Kind::countries, context_);
    countries.show();
    handler_.countries[0](api::CountryList{countryWithCities("DE", 2)});
    const auto germany = countries.tableItems()[0].location->cacheId();

    // The number before the click is what matters, since other actions may have sent the same
    // event. It is taken again before the second click, so that the first one cannot satisfy that
    // check.
    std::size_t sent = events->count("ObjectClickedEvent");
    click(countries, 0, LocationTableModel::favorite);
    EXPECT_TRUE(settings_.favorites().contains(germany));
    EXPECT_GT(events->count("ObjectClickedEvent"), sent);
    EXPECT_EQ(analytics::TrackingDefaults::shared().clickSource,
              analytics::ObjectClickedSource::setFavoriteButton);
    // A changed favourite makes the list fetch again. That fetch is answered before the next click
    // so that the click lands on a freshly filled table.
    ASSERT_EQ(handler_.countries.size(), 2u) << "the list fetches its rows again";
    handler_.countries[1](api::CountryList{countryWithCities("DE", 2)});
    sent = events->count("ObjectClickedEvent");
    click(countries, 0, LocationTableModel::favorite);
    EXPECT_FALSE(settings_.favorites().contains(germany));
    EXPECT_GT(events->count("ObjectClickedEvent"), sent);
    EXPECT_EQ(analytics::TrackingDefaults::shared().clickSource,
              analytics::ObjectClickedSource::removeFavoriteButton);
    analytics::EventChannel::setShared(nullptr);

    // What assistive tools are told of a cell: a location row and a section header by their identifiers,
    // named by what they show.
    caches_.countries().add({countryWithCities("DE", 2)});
    // The second click took Germany out of the favourites, so it is put back to give the
    // favourites list a header and a location row.
    settings_.favorites().add(std::vector{germany});
    FavoritesSelectionViewController favorites(context_);
    favorites.show();
    ASSERT_EQ(titles(favorites), (std::vector<std::string>{"GENERAL", "Germany"}));
    // The casts give both lists the same pointer type, which the braces need to form one range.
    // Between them they cover both kinds of row: the country list has a location only, the
    // favourites list a header followed by a location.
    for (const auto* list : {static_cast<LocationListViewController*>(&countries),
                             static_cast<LocationListViewController*>(&favorites)}) {
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const bool header = list->tableItems()[static_cast<std::size_t>(row)].isHeader();
            const QModelIndex cell = list->model()->index(row, LocationTableModel::title);
            EXPECT_EQ(cell.data(Qt::AccessibleDescriptionRole).toString(),
                      header ? "Accessibility.LocationList.headerView"
                             : "Accessibility.LocationList.selectionView");
            EXPECT_FALSE(cell.data(Qt::DisplayRole).toString().isEmpty());
        }
    }
    EXPECT_EQ(countries.tableView()->objectName(), "Accessibility.LocationList.tableView");
    EXPECT_EQ(countries.navigatioBar()->searchField()->objectName(),
              "Accessibility.LocationList.searchField");
}

// A click on a column header sorts by it and keeps that order for every list of the category for the run;
// a second click turns it round.
TEST_F(LocationScreensTest, AHeaderClickSortsEveryListOfTheCategory) {
    // With a maximum of 100, the number of users is the load in per cent. The loads are chosen so
    // that sorting by load differs from sorting by title in both directions.
    const auto withLoad = [](const std::string& code, int users) {
        auto record = countryWithCities(code, 1);
        record->currentUsers = users;
        record->maxUsers = 100;
        return record;
    };
    const api::CountryList rows{withLoad("DE", 70), withLoad("FR", 10), withLoad("GB", 40)};
    CountrySelectionViewController countries(Kind::countries, context_);
    countries.resize(600, 400);
    countries.show();
    handler_.countries[0](rows);
    ASSERT_EQ(titles(countries), (std::vector<std::string>{"France", "Germany", "United Kingdom"}));

    auto* header = countries.tableView()->horizontalHeader();
    // Clicks the middle of the column's header. The position is that within the viewport, so it
    // takes scrolling into account: a section starting at 200 and 80 wide is clicked at 240.
    const auto clickHeader = [&](int column) {
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    };
    // The first click sorts upwards, 10, 40, 70; the second turns it to 70, 40, 10.
    clickHeader(LocationTableModel::load);
    EXPECT_EQ(titles(countries), (std::vector<std::string>{"France", "United Kingdom", "Germany"}));
    clickHeader(LocationTableModel::load);
    EXPECT_EQ(titles(countries), (std::vector<std::string>{"Germany", "United Kingdom", "France"}));

    // This list is built only after the sorting, so its order must come from what is kept for the
    // category and not from a message between open lists. Its own fetch is the newest, hence
    // back().
    CountrySelectionViewController other(Kind::countries, context_);
    other.show();
    handler_.countries.back()(rows);
    EXPECT_EQ(titles(other), (std::vector<std::string>{"Germany", "United Kingdom", "France"}))
        << "the order chosen holds for the category";
    CountrySelectionViewController downloads(Kind::downloading, context_);
    downloads.show();
    handler_.downloading.back()(rows);
    EXPECT_EQ(titles(downloads), (std::vector<std::string>{"France", "Germany", "United Kingdom"}))
        << "another category keeps the title order";
}

TEST_F(LocationScreensTest, AnExpiredDedicatedIPCannotBeChosen) {
    // The expiry dates are set from the system clock, not from the fixture's manual one. A margin
    // of thirty days on one side and a day on the other keeps the time a test takes from
    // mattering.
    auto valid = hv::test::dedicatedIP("a", "203.0.113.1", "NL", "Amsterdam");
    valid->expireDate = api::dateNow(Clock::system()) + std::chrono::hours(24 * 30);
    auto expired = hv::test::dedicatedIP("b", "203.0.113.2", "SE", "Stockholm");
    expired->expireDate = api::dateNow(Clock::system()) - std::chrono::hours(24);
    settings_.dedicatedIPs().setDedicatedIPs({valid, expired});
    CountrySelectionViewController countries(Kind::countries, context_);
    countries.show();
    handler_.countries[0](api::CountryList{countryWithCities("DE", 2)});
    // Rows are matched by cache id, which names one dedicated IP whatever its row's title looks
    // like; -1 means the record is not listed.
    const auto rowOfDip = [&](const std::shared_ptr<api::DedicatedIP>& dip) {
        const auto& items = countries.tableItems();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].location->cacheId() == dip->cacheId()) return static_cast<int>(i);
        return -1;
    };
    // An expired dedicated IP stays in the list and is only barred from being chosen, so its row
    // has to be there before it is clicked.
    ASSERT_GE(rowOfDip(expired), 0);

    click(countries, rowOfDip(expired), LocationTableModel::title);
    // The click must leave no selection behind. The double click below then has no row to act on
    // and connects nothing.
    EXPECT_TRUE(countries.tableView()->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(settings_.selectedLocation());
    countries.tableViewDoubleClick();
    EXPECT_TRUE(handler_.connects.empty()) << "nor connected";

    click(countries, rowOfDip(valid), LocationTableModel::title);
    EXPECT_EQ(settings_.selectedLocation(), valid->cacheId()) << "a valid one is chosen";
}

// The question belongs to the list that asks: when its window goes with the question open, the question and
// all it holds go too. Over the status item's popover it keeps the popover open until it is answered.
TEST_F(LocationScreensTest, TheSwitchQuestionGoesWithItsWindowAndHoldsThePopoverOpen) {
    context_.isConnected = [] { return true; };
    auto* window = new QWidget;
    auto* countries = new CountrySelectionViewController(Kind::countries, context_, window);
    window->show();
    handler_.countries[0](api::CountryList{countryWithCities("DE", 2)});
    countries->tableView()->selectRow(0);
    // A weak pointer watches the location without keeping it alive, so expired() tells whether the
    // list, the question or a callback still holds it. A strong pointer here would make the check
    // fail by itself.
    std::weak_ptr<LocationProtocol> location = countries->tableItems()[0].location;
    countries->tableViewDoubleClick();
    ASSERT_TRUE(window->findChild<QMessageBox*>()) << "asks while connected";
    // Deleting a QWidget deletes its children, so the list goes too, and the question with it
    // although nobody answered. The deferred deletes are then delivered for whatever was left to
    // deleteLater().
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(location.expired()) << "nothing is left holding the row's location";
    EXPECT_TRUE(handler_.connects.empty());

    hv::test::RecordingStatusbar statusbar(true);
    Popover popover(nullptr);
    QObject owner;
    std::vector<int> answers;
    // The alert deletes itself once answered, so the test holds it by QPointer, which turns null
    // then instead of dangling.
    QPointer<SwitchServerAlert> alert = new SwitchServerAlert(
        *defaults_, clock_, [&](int response) { answers.push_back(response); }, &owner);
    alert->show(&popover, &statusbar);
    // The hold is registered under the alert itself, and the answer takes away that same entry.
    EXPECT_EQ(statusbar.keepOpen.count(alert.data()), 1u) << "the popover is held open while asked";
    ASSERT_TRUE(alert->box());
    for (auto* button : alert->box()->buttons())
        if (button->text() == "Cancel") button->click();
    EXPECT_EQ(answers, std::vector<int>{SwitchServerAlert::cancel});
    EXPECT_TRUE(statusbar.keepOpen.empty()) << "and let go after the answer";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alert.isNull()) << "answered, it is gone";

    // Over another window it does not touch the popover.
    QWidget other;
    other.show();
    alert = new SwitchServerAlert(
        *defaults_, clock_, [&](int response) { answers.push_back(response); }, &owner);
    // Only an alert shown over the popover holds it open; with a separate window as parent there
    // is no entry, even while the question is unanswered.
    alert->show(&other, &statusbar);
    EXPECT_TRUE(statusbar.keepOpen.empty());
}

TEST_F(LocationScreensTest, TheCountdownShowsTheSecondsLeftAndHidesAtTheEnd) {
    // The fraction shows that the seconds are cut off and not rounded: 42.7 shows as 42, and after
    // 30 s the remaining 12.7 shows as 12. Another 13 s makes 43, just past the end.
    std::optional<api::Date> until = api::dateNow(clock_) + std::chrono::duration<double>(42.7);
    // Stands in for the API's record of the limit: it gives the end time while that lies ahead and
    // nothing once the clock has reached it, which is how the view learns that it is over.
    RateLimitedlView view(
        [&](api::Endpoint) -> std::optional<api::Date> {
            if (until && *until <= api::dateNow(clock_)) until.reset();
            return until;
        },
        clock_);
    int ended = 0;
    // Adding the flag counts only calls that report the end, so 1 means that it was reported
    // exactly once.
    view.startCountdown(api::Endpoint::servers, [&](bool done) { ended += done; });
    EXPECT_TRUE(view.isVisibleTo(nullptr) || !view.isHidden());
    EXPECT_TRUE(view.textField()->text().contains("42 seconds")) << view.textField()->text().toStdString();
    int other = 0;
    // The second start must neither restart the countdown nor replace the first callback, which is
    // the one called at the end.
    view.startCountdown(api::Endpoint::servers, [&](bool) { ++other; });
    clock_.advance(std::chrono::seconds(30));
    // Moving the manual clock does not update the view by itself, so the tick is made by hand and
    // the text is worked out again from the clock.
    view.tick();
    EXPECT_TRUE(view.textField()->text().contains("12 seconds"));
    clock_.advance(std::chrono::seconds(13));
    view.tick();
    EXPECT_TRUE(view.isHidden());
    EXPECT_FALSE(view.isCounting());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(other, 0) << "a start while counting is ignored";
}

}  // namespace
}  // namespace hv::ui
