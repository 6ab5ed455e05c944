#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "foundation/CacheLocationResolver.h"
#include "foundation/LocationRecords.h"
#include "foundation/Locations.h"
#include "foundation/Settings.h"
#include "platform/qt/QtMainQueue.h"
#include "support/ManualClock.h"
#include "support/ProcessDefaults.h"
#include "support/qt/Screenshot.h"
#include "ui/locations/CitySelectionViewController.h"
#include "ui/locations/CountrySelectionViewController.h"
#include "ui/locations/FavoritesSelectionViewController.h"
#include "ui/locations/LocationFakes.h"
#include "ui/locations/LocationSelectionPopupButton.h"
#include "ui/locations/RateLimitedlView.h"

namespace hv::ui {
namespace {

class LocationPopupScreenshot : public test::XvfbTest {};

// The open menu is a window of its own: the picture is taken of the screen around the button and its list.
TEST_F(LocationPopupScreenshot, OpenMenuWithFavouritesAndTheChoice) {
    QWidget window;
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    auto* popup = new LocationSelectionPopupButton(&window);
    layout->addWidget(popup);
    layout->addStretch();
    window.resize(320, 60);
    window.move(40, 40);

    auto dip = test::dedicatedIP("t", "203.0.113.8");
    popup->favoriteLocations = {
        std::make_shared<LocationDedicatedIP>(dip), std::make_shared<LocationCountry>(test::country("DE")),
        std::make_shared<LocationCountry>(test::country("FR")),
        std::make_shared<LocationCountry>(test::country("US", api::LocationGroup::streaming, "Netflix", 3))};
    popup->selectedLocation = std::make_shared<LocationServer>(test::server(5, "SE", "Stockholm #5"));
    popup->refreshLocationMenu();

    const QImage closed = test::screenshot(window, "location-popup-closed");
    ASSERT_FALSE(closed.isNull());

    popup->showPopup();
    QWidget* list = popup->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    QTest::qWait(300);
    const QRect area = window.frameGeometry().united(list->frameGeometry()).adjusted(-10, -10, 10, 10);
    const QImage open =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    ASSERT_FALSE(open.isNull());
    open.save(test::screenshotPath("location-popup-open"));
    EXPECT_GT(list->height(), 8 * 16) << "every entry is listed";
    popup->hidePopup();
}

// The detached window's lists as a user sees them, at the window's size for its right side.
class LocationListScreenshots : public test::XvfbTest {
  protected:
    void SetUp() override {
        test::XvfbTest::SetUp();
        if (IsSkipped()) return;
        MainQueue::install(&queue_);
        defaults_->removeAll();
        settings_.setLocationResolver(&resolver_);
        context_.handler = &handler_;
        context_.settings = &settings_;
        context_.center = &center_;
        context_.locations = &resolver_;
        context_.clock = &clock_;
        context_.container = &container_;
    }
    void TearDown() override {
        settings_.setLocationResolver(nullptr);
        MainQueue::install(nullptr);
    }

    static api::CountryList countries() {
        api::CountryList list;
        const std::pair<const char*, int> rows[] = {{"DE", 3}, {"FR", 1}, {"GB", 4}, {"NL", 2},
                                                    {"SE", 1}, {"US", 6}, {"JP", 1}, {"CH", 2}};
        int users = 7;
        for (const auto& [code, cities] : rows) {
            auto country = test::country(code);
            country->citiesCount = cities;
            country->currentUsers = users;
            country->maxUsers = 100;
            users = (users * 7) % 97;
            list.push_back(country);
        }
        list[4]->isFull = true;
        return list;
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
};

TEST_F(LocationListScreenshots, CountryCityAndFavouriteListsAndTheCountdown) {
    const auto list = countries();
    caches_.countries().add(list);
    settings_.favorites().add(std::vector{list[0]->cacheId(), list[2]->cacheId()});
    auto streaming = test::country("US", api::LocationGroup::streaming, "Netflix", 3);
    caches_.countries().add({streaming});
    settings_.favorites().add(streaming->cacheId());

    CountrySelectionViewController countries(CountrySelectionViewController::Kind::countries, context_);
    countries.resize(760, 540);
    countries.show();
    handler_.countries.back()(list);
    countries.tableView()->selectRow(1);
    ASSERT_FALSE(test::screenshot(countries, "location-country-list").isNull());

    CitySelectionViewController cities(context_);
    cities.resize(760, 540);
    cities.setData(std::any(std::make_shared<LocationCountry>(list[5])));
    cities.show();
    handler_.cities.back()(api::CityList{test::city("US", "New York"), test::city("US", "Los Angeles"),
                                         test::city("US", "Chicago"), test::city("US", "Miami")});
    ASSERT_FALSE(test::screenshot(cities, "location-city-list").isNull());

    FavoritesSelectionViewController favorites(context_);
    favorites.resize(760, 540);
    ASSERT_FALSE(test::screenshot(favorites, "location-favorites-list").isNull());

    std::optional<api::Date> until = api::dateNow(clock_) + std::chrono::duration<double>(42.4);
    RateLimitedlView countdown([&](api::Endpoint) { return until; }, clock_);
    countdown.resize(760, 120);
    countdown.startCountdown(api::Endpoint::servers);
    ASSERT_FALSE(test::screenshot(countdown, "location-rate-limit-countdown").isNull());
    countdown.hide();
}

}  // namespace
}  // namespace hv::ui
