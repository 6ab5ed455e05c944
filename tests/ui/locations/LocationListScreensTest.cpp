#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include "foundation/AppNotificationName.h"
#include "foundation/CacheLocationResolver.h"
#include "foundation/LocationRecords.h"
#include "foundation/Settings.h"
#include "platform/qt/QtMainQueue.h"
#include "support/ManualClock.h"
#include "support/ProcessDefaults.h"
#include "support/qt/QtTestApp.h"
#include "ui/locations/CitySelectionViewController.h"
#include "ui/locations/CountrySelectionViewController.h"
#include "ui/locations/FavoritesSelectionViewController.h"
#include "ui/locations/LocationFakes.h"
#include "ui/locations/RateLimitedlView.h"
#include "ui/locations/SwitchServerAlert.h"

namespace hv::ui {
namespace {

using Kind = CountrySelectionViewController::Kind;

std::shared_ptr<api::Country> countryWithCities(const std::string& code, int cities, bool full = false) {
    auto record = test::country(code);
    record->citiesCount = cities;
    record->isFull = full;
    return record;
}

class LocationScreensTest : public ::testing::Test {
  protected:
    LocationScreensTest() {
        test::qtApp();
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
    ~LocationScreensTest() override {
        settings_.setLocationResolver(nullptr);
        MainQueue::install(nullptr);
    }

    static std::vector<std::string> titles(const LocationListViewController& screen) {
        std::vector<std::string> out;
        for (const auto& row : screen.tableItems()) out.push_back(row.title);
        return out;
    }
    static int rowOf(const LocationListViewController& screen, const std::string& title) {
        const auto& rows = screen.tableItems();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].title == title) return static_cast<int>(i);
        return -1;
    }
    static void click(LocationListViewController& screen, int row, int column) {
        test::clickCell(screen, row, column);
    }

    QtMainQueue queue_;
    test::ManualClock clock_;
    std::shared_ptr<UserDefaults> defaults_ = test::processDefaults();
    NotificationCenter center_;
    Settings settings_{*defaults_, center_, clock_};
    api::Caches caches_{std::nullopt};
    CacheLocationResolver resolver_{
        caches_, [this]() -> const DedicatedIPList& { return settings_.dedicatedIPs().dedicatedIPs(); }};
    test::ScriptedLocationListHandler handler_;
    test::RecordingContainer container_;
    LocationScreenContext context_;
    NotificationCenter::Token token_;
    int locationChanges_ = 0;
};

TEST_F(LocationScreensTest, CountryListsFillSortAndSearch) {
    CountrySelectionViewController countries(Kind::countries, context_);
    countries.show();
    ASSERT_EQ(handler_.countries.size(), 1u) << "appearing fetches";
    handler_.countries[0](
        api::CountryList{countryWithCities("GB", 4), countryWithCities("FR", 1), countryWithCities("DE", 2)});
    EXPECT_EQ(titles(countries), (std::vector<std::string>{"France", "Germany", "United Kingdom"}));
    EXPECT_FALSE(countries.model()->showsDetail(rowOf(countries, "France"))) << "one city: no chevron";
    EXPECT_TRUE(countries.model()->showsDetail(rowOf(countries, "Germany")));

    countries.navigatioBar()->searchField()->setText("de");
    EXPECT_EQ(titles(countries), std::vector<std::string>{"Germany"});
    countries.navigatioBar()->searchField()->setText("uk");
    EXPECT_EQ(titles(countries), std::vector<std::string>{"United Kingdom"});

    click(countries, 0, LocationTableModel::detail);
    ASSERT_EQ(container_.shownCountries.size(), 1u);
    EXPECT_EQ(container_.shownCountries[0]->countryCode(), "GB");

    CountrySelectionViewController streaming(Kind::streaming, context_);
    streaming.show();
    ASSERT_EQ(handler_.streaming.size(), 1u);
    handler_.streaming[0](
        api::CountryList{test::country("US", api::LocationGroup::streaming, "Netflix", 1),
                         test::country("GB", api::LocationGroup::streaming, "BBC iPlayer", 2)});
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
    handler_.countries[0](
        api::CountryList{countryWithCities("DE", 2), countryWithCities("DE", 3), countryWithCities("FR", 2)});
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
    cities.setData(std::any(container_.shownCountries[0]));
    cities.show();
    EXPECT_EQ(cities.navigatioBar()->titleLabel()->text(), "Germany");
    ASSERT_FALSE(handler_.cityRequests.empty());
    EXPECT_EQ(handler_.cityRequests.back(), "DE");
    handler_.cities.back()(api::CityList{test::city("DE", "Munich"), test::city("DE", "Berlin")});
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
    countries.tableView()->selectRow(rowOf(countries, "Germany"));
    EXPECT_EQ(settings_.selectedLocation(), (api::CacheId{"DE", api::LocationGroup::general, 0}));
    EXPECT_EQ(locationChanges_, 1);

    countries.tableView()->selectRow(rowOf(countries, "France"));
    EXPECT_EQ(settings_.selectedLocation(), (api::CacheId{"DE", api::LocationGroup::general, 0}));
    EXPECT_EQ(locationChanges_, 1);
    ASSERT_TRUE(countries.fullNote());
    EXPECT_TRUE(countries.fullNote()->isVisible());
    countries.tableViewDoubleClick();
    EXPECT_TRUE(handler_.connects.empty()) << "a full location is not connected";
}

TEST_F(LocationScreensTest, ADoubleClickWhileConnectedAsksUnlessConfirmedWithinADay) {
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
    auto answer = [&](bool tick, const char* button) {
        countries.tableViewDoubleClick();
        auto* box = countries.findChild<QMessageBox*>();
        ASSERT_TRUE(box) << "asks while connected";
        box->checkBox()->setChecked(tick);
        for (auto* candidate : box->buttons())
            if (candidate->text() == button) candidate->click();
        test::processEventsUntil([&] { return !countries.findChild<QMessageBox*>(); }, 2000);
    };
    answer(true, "Cancel");
    EXPECT_EQ(handler_.connects.size(), 1u);
    EXPECT_FALSE(defaults_->hasStoredValue(SwitchServerAlert::suppressionKey)) << "cancel suppresses nothing";

    answer(true, "Switch server");
    EXPECT_EQ(handler_.connects.size(), 2u);
    clock_.advance(std::chrono::seconds(86399));
    countries.tableViewDoubleClick();
    EXPECT_FALSE(countries.findChild<QMessageBox*>()) << "suppressed for a day";
    EXPECT_EQ(handler_.connects.size(), 3u);

    clock_.advance(std::chrono::seconds(1));
    answer(false, "Switch server");
    EXPECT_EQ(handler_.connects.size(), 4u) << "asked again after 86,400 s";
}

TEST_F(LocationScreensTest, RemovingTheLastFavouriteOfASectionDropsItsHeader) {
    auto de = test::country("DE");
    auto us = test::country("US", api::LocationGroup::streaming, "Hulu", 3);
    caches_.countries().add({de, us});
    settings_.favorites().add(std::vector{de->cacheId(), us->cacheId()});
    FavoritesSelectionViewController favorites(context_);
    favorites.show();
    EXPECT_EQ(titles(favorites),
              (std::vector<std::string>{"GENERAL", "Germany", "STREAMING", "United States"}));
    click(favorites, rowOf(favorites, "United States"), LocationTableModel::favorite);
    EXPECT_EQ(titles(favorites), (std::vector<std::string>{"GENERAL", "Germany"}));
    EXPECT_FALSE(settings_.favorites().contains(us->cacheId()));
    favorites.tableView()->selectRow(0);
    EXPECT_EQ(locationChanges_, 0) << "a header cannot be chosen";
}

TEST_F(LocationScreensTest, ARefreshFollowsTheStatusIntervalAndAClosedScreenDropsItsAnswer) {
    auto* countries = new CountrySelectionViewController(Kind::downloading, context_);
    countries->show();
    EXPECT_EQ(countries->refreshInterval(), std::chrono::seconds(1800)) << "no status";
    EXPECT_EQ(countries->updateTimer().interval(), 1800 * 1000);
    countries->hide();
    EXPECT_FALSE(countries->updateTimer().isActive());
    countries->show();
    ASSERT_EQ(handler_.downloading.size(), 2u);
    delete countries;
    handler_.downloading[1](api::CountryList{test::country("SE")});
    SUCCEED() << "an answer after the screen closed is dropped";
}

TEST_F(LocationScreensTest, TheCountdownShowsTheSecondsLeftAndHidesAtTheEnd) {
    std::optional<api::Date> until = api::dateNow(clock_) + std::chrono::duration<double>(42.7);
    RateLimitedlView view(
        [&](api::Endpoint) -> std::optional<api::Date> {
            if (until && *until <= api::dateNow(clock_)) until.reset();
            return until;
        },
        clock_);
    int ended = 0;
    view.startCountdown(api::Endpoint::servers, [&](bool done) { ended += done; });
    EXPECT_TRUE(view.isVisibleTo(nullptr) || !view.isHidden());
    EXPECT_TRUE(view.textField()->text().contains("42 seconds")) << view.textField()->text().toStdString();
    int other = 0;
    view.startCountdown(api::Endpoint::servers, [&](bool) { ++other; });
    clock_.advance(std::chrono::seconds(30));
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
