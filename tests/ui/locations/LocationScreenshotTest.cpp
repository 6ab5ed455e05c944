/*
 * Renders the location popup, the country, city and favourites lists and the rate-limit countdown
 * on a virtual display, saves the pictures and checks texts, row order and pixel colours in them.
 * The list tests fill caches and settings, build a controller on the shared screen context, show
 * it and then play an answer through the scripted handler, which holds the callbacks of the
 * requests made. Only after that is the screenshot taken and probed, within rectangles worked out
 * from the table's own geometry. Colour checks count pixels near a colour, so they depend on the
 * tolerance and the area chosen.
 */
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
#include "support/qt/PixelProbe.h"
#include "support/qt/Screenshot.h"
#include "ui/locations/CitySelectionViewController.h"
#include "ui/locations/CountrySelectionViewController.h"
#include "ui/locations/FavoritesSelectionViewController.h"
#include "ui/locations/LocationFakes.h"
#include "ui/locations/LocationSelectionPopupButton.h"
#include "ui/locations/RateLimitedlView.h"

namespace hv::ui {
namespace {

class LocationPopupScreenshot : public hv::test::XvfbTest {};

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

    auto dip = hv::test::dedicatedIP("t", "203.0.113.8");
    popup->favoriteLocations = {std::make_shared<LocationDedicatedIP>(dip),
                                std::make_shared<LocationCountry>(hv::test::country("DE")),
                                std::make_shared<LocationCountry>(hv::test::country("FR")),
                                std::make_shared<LocationCountry>(
                                    hv::test::country("US", api::LocationGroup::streaming, "Netflix", 3))};
    popup->selectedLocation = std::make_shared<LocationServer>(hv::test::server(5, "SE", "Stockholm #5"));
    popup->refreshLocationMenu();

    const QImage closed = hv::test::screenshot(window, "location-popup-closed");
    ASSERT_FALSE(closed.isNull());

    popup->showPopup();
    // The view's window() is the top-level window that holds the open list, so its exposure and
    // geometry are separate from those of the button's window.
    QWidget* list = popup->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    // Exposed means only that the window is on screen; the pause gives the list time to paint
    // before the screen is grabbed.
    QTest::qWait(300);
    // Both frames are joined into one rectangle with a margin of 10 pixels. Window id 0 in the
    // grab below stands for the whole screen, so this area has to be in screen coordinates.
    const QRect area = window.frameGeometry().united(list->frameGeometry()).adjusted(-10, -10, 10, 10);
    const QImage open =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    ASSERT_FALSE(open.isNull());
    open.save(hv::test::screenshotPath("location-popup-open"));
    // The floor is 128 pixels for twelve entries, low enough not to depend on the exact row height
    // of a style.
    EXPECT_GT(list->height(), 8 * 16) << "every entry is listed";
    // The open list: the best location, the choice, the favourites under their category headings (blank
    // entries are separators), then the entry for adding one; the choice stands on the button.
    QStringList shown;
    for (int row = 0; row < popup->view()->model()->rowCount(); ++row)
        shown << popup->view()->model()->index(row, 0).data().toString();
    EXPECT_EQ(shown,
              (QStringList{"Best location", "Stockholm #5", "", "Dedicated IP", "203.0.113.8", "General",
                           "Germany", "France", "Streaming", "Netflix", "", "Add new favorite"}));
    EXPECT_EQ(popup->currentText(), QStringLiteral("Stockholm #5"));
    popup->hidePopup();
}

// The detached window's lists as a user sees them, at the window's size for its right side.
class LocationListScreenshots : public hv::test::XvfbTest {
  protected:
    void SetUp() override {
        hv::test::XvfbTest::SetUp();
        // A skip in the base SetUp() returns only from that function, so it has to be asked for
        // here before the rest is set up. TearDown() still runs after a skip, and just clears
        // pointers.
        if (IsSkipped()) return;
        MainQueue::install(&queue_);
        // Empties the store before the test adds its own favourites, so values left in it by an
        // earlier test cannot add rows.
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
        // resolver_ is declared after settings_ and so destroyed before it; clearing the pointer
        // here keeps settings_ from holding one to a destroyed object.
        settings_.setLocationResolver(nullptr);
        MainQueue::install(nullptr);
    }

    static api::CountryList countries() {
        api::CountryList list;
        const std::pair<const char*, int> rows[] = {{"DE", 3}, {"FR", 1}, {"GB", 4}, {"NL", 2},
                                                    {"SE", 1}, {"US", 6}, {"JP", 1}, {"CH", 2}};
        // Gives the countries differing loads that are the same on each run: 7, 49, 52, 73, 26,
        // 85, 13 and 91 of 100 users. The remainder by 97 keeps them below the maximum.
        int users = 7;
        for (const auto& [code, cities] : rows) {
            auto country = hv::test::country(code);
            country->citiesCount = cities;
            country->currentUsers = users;
            country->maxUsers = 100;
            users = (users * 7) % 97;
            list.push_back(country);
        }
        // Index 4 is Sweden. It has only 26 of 100 users, so its full look in the list comes from
        // this flag and not from the load.
        list[4]->isFull = true;
        return list;
    }

    // Where a row, and the text of its title cell (right of the flag), are drawn in the list's picture.
    static QRectF rowArea(const LocationListViewController& list, int row) {
        // visualRect() answers in viewport coordinates while the screenshot covers the whole
        // controller, hence the mapTo() at the end. The area starts at the title column and is
        // stretched to the viewport's right edge; the 1 is taken off because QRect::setRight()
        // names the last pixel inside.
        QRect rect = list.tableView()->visualRect(list.model()->index(row, LocationTableModel::title));
        rect.setRight(list.tableView()->viewport()->width() - 1);
        return QRectF(QRect(list.tableView()->viewport()->mapTo(&list, rect.topLeft()), rect.size()));
    }
    static QRectF titleArea(const LocationListViewController& list, int row) {
        const QRect rect = list.tableView()->visualRect(list.model()->index(row, LocationTableModel::title));
        // The 48 pixels on the left leave out the flag, whose own colours would otherwise be
        // counted as text; 4 pixels on the other sides keep clear of the cell's edges.
        const QRect text = rect.adjusted(48, 4, -4, -4);
        return QRectF(QRect(list.tableView()->viewport()->mapTo(&list, text.topLeft()), text.size()));
    }
    // Finds a row by its title, so a test need not know where the list has put it. The first match
    // wins, and -1 means that no row has the title.
    static int rowOf(const LocationListViewController& list, const std::string& title) {
        const auto& rows = list.tableItems();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].title == title) return static_cast<int>(i);
        return -1;
    }

    QtMainQueue queue_;
    hv::test::ManualClock clock_;
    std::shared_ptr<UserDefaults> defaults_ = hv::test::processDefaults();
    NotificationCenter center_;
    // Built from the three members above it, so it must stay declared after them: members are
    // initialised in order of declaration.
    Settings settings_{*defaults_, center_, clock_};
    api::Caches caches_{std::nullopt};
    // The lambda asks settings_ for the dedicated IPs on each call, so addresses set later in a
    // test are seen without rebuilding the resolver.
    CacheLocationResolver resolver_{
        caches_, [this]() -> const DedicatedIPList& { return settings_.dedicatedIPs().dedicatedIPs(); }};
    hv::test::ScriptedLocationListHandler handler_;
    hv::test::RecordingContainer container_;
    LocationScreenContext context_;
};

TEST_F(LocationListScreenshots, CountryCityAndFavouriteListsAndTheCountdown) {
    const auto list = countries();
    caches_.countries().add(list);
    // Favourites are stored as cache ids, here those of Germany and the United Kingdom. The
    // records behind them must be in the caches for the favourites list to find their names.
    settings_.favorites().add(std::vector{list[0]->cacheId(), list[2]->cacheId()});
    auto streaming = hv::test::country("US", api::LocationGroup::streaming, "Netflix", 3);
    caches_.countries().add({streaming});
    settings_.favorites().add(streaming->cacheId());

    CountrySelectionViewController countries(CountrySelectionViewController::Kind::countries, context_);
    countries.resize(760, 540);
    countries.show();
    // Plays the answer to the list's latest request. back() needs a request to be there, so this
    // comes after the controller is built and shown.
    handler_.countries.back()(list);
    // The row can be selected only once the answer has filled the model.
    countries.tableView()->selectRow(1);
    const QImage countryShot = hv::test::screenshot(countries, "location-country-list");
    ASSERT_FALSE(countryShot.isNull());
    ASSERT_EQ(countries.tableItems().size(), list.size());
    EXPECT_EQ(countries.navigatioBar()->titleLabel()->text(), "All servers");
    // The chosen row is drawn in the selection colour; the full one's title in the full grey.
    EXPECT_GT(hv::test::countPixelsNear(countryShot, QColor(46, 47, 60), rowArea(countries, 1)), 2000);
    // The next row serves as the control: few pixels of the selection colour there show that the
    // count above comes from the selection and not from the list's background.
    EXPECT_LT(hv::test::countPixelsNear(countryShot, QColor(46, 47, 60), rowArea(countries, 2)), 200);
    const int fullRow = rowOf(countries, "Sweden");
    EXPECT_GT(
        hv::test::countPixelsNear(countryShot, QColor(136, 136, 152), titleArea(countries, fullRow), 20), 20);
    EXPECT_EQ(hv::test::countPixelsNear(countryShot, Qt::white, titleArea(countries, fullRow), 20), 0);
    // An open row has white title pixels under the same tolerance, so the zero for the full row
    // means a different colour and not a probe that misses the text.
    EXPECT_GT(hv::test::countPixelsNear(countryShot, Qt::white,
                                        titleArea(countries, rowOf(countries, "Germany")), 20),
              20);

    CitySelectionViewController cities(context_);
    cities.resize(760, 540);
    // list[5] is the United States. The country is handed over before show(), and the title bar
    // takes its name from it.
    cities.setData(std::any(std::make_shared<LocationCountry>(list[5])));
    cities.show();
    handler_.cities.back()(api::CityList{hv::test::city("US", "New York"),
                                         hv::test::city("US", "Los Angeles"), hv::test::city("US", "Chicago"),
                                         hv::test::city("US", "Miami")});
    const QImage cityShot = hv::test::screenshot(cities, "location-city-list");
    ASSERT_FALSE(cityShot.isNull());
    EXPECT_EQ(cities.navigatioBar()->titleLabel()->text(), "United States");
    std::vector<std::string> cityTitles;
    for (const auto& row : cities.tableItems()) cityTitles.push_back(row.title);
    // The answer began with New York and Los Angeles, so this order shows that the list sorts
    // cities by name.
    EXPECT_EQ(cityTitles, (std::vector<std::string>{"Chicago", "Los Angeles", "Miami", "New York"}));
    EXPECT_GT(hv::test::countPixelsNear(cityShot, Qt::white, titleArea(cities, 3), 20), 20)
        << "the rows are drawn";

    // No answer is played for this list: its rows come from the favourites and the caches filled
    // at the start of the test.
    FavoritesSelectionViewController favorites(context_);
    favorites.resize(760, 540);
    const QImage favoriteShot = hv::test::screenshot(favorites, "location-favorites-list");
    ASSERT_FALSE(favoriteShot.isNull());
    std::vector<std::string> favoriteTitles;
    for (const auto& row : favorites.tableItems()) favoriteTitles.push_back(row.title);
    // Headers are rows of the model too, so Germany is row 1 and not row 0. The streaming
    // favourite has the country as its title; "Netflix" is not part of it.
    EXPECT_EQ(favoriteTitles, (std::vector<std::string>{"GENERAL", "Germany", "United Kingdom", "STREAMING",
                                                        "United States"}));
    EXPECT_EQ(favorites.tableView()->columnSpan(0, 0), LocationTableModel::columnCount_)
        << "a header spans the row";

    // The fraction tells the ways of rounding apart: 42.4 seconds must read as 42, which rounding
    // up would turn into 43.
    std::optional<api::Date> until = api::dateNow(clock_) + std::chrono::duration<double>(42.4);
    // The lambda holds until by reference, so until has to outlive the countdown; being declared
    // first, it is destroyed last. The endpoint is ignored, as the same deadline serves for any.
    RateLimitedlView countdown([&](api::Endpoint) { return until; }, clock_);
    countdown.resize(760, 120);
    countdown.startCountdown(api::Endpoint::servers);
    const QImage countdownShot = hv::test::screenshot(countdown, "location-rate-limit-countdown");
    ASSERT_FALSE(countdownShot.isNull());
    EXPECT_TRUE(countdown.textField()->text().contains("42 seconds"));
    EXPECT_GT(
        hv::test::countPixelsNear(countdownShot, Qt::white, QRectF(countdown.textField()->geometry()), 40),
        50)
        << "the countdown's text is drawn";
    countdown.hide();
}

// A full streaming location: its title in the full grey, the line under it in its own colour.
TEST_F(LocationListScreenshots, AFullRowKeepsTheColourOfItsServiceLine) {
    auto full = hv::test::country("US", api::LocationGroup::streaming, "Netflix", 3);
    full->isFull = true;
    auto open = hv::test::country("GB", api::LocationGroup::streaming, "BBC iPlayer", 4);
    CountrySelectionViewController streaming(CountrySelectionViewController::Kind::streaming, context_);
    streaming.resize(760, 300);
    streaming.show();
    // The checks below rely on the order of this answer: row 0 is the full location and row 1 the
    // open one.
    handler_.streaming.back()(api::CountryList{full, open});
    const QImage shot = hv::test::screenshot(streaming, "location-streaming-full-row");
    ASSERT_FALSE(shot.isNull());
    const QColor fullGrey(136, 136, 152);
    const QColor service = LocationTitleDelegate::subtitleColor();
    // If the two colours were within the tolerance of each other, the pixel counts could not tell
    // the title from the service line.
    ASSERT_FALSE(hv::test::near(service, fullGrey, 20));
    // Antialiased text passes through darker tones of its colour, never through lighter ones; the full grey
    // is bluish, which no tone of the neutral service colour matches within 6.
    const auto halves = [&](int row) {
        const QRectF area = titleArea(streaming, row);
        return std::pair{QRectF(area.left(), area.top(), area.width(), area.height() / 2),
                         QRectF(area.left(), area.center().y(), area.width(), area.height() / 2)};
    };
    const auto [fullTitle, fullService] = halves(0);
    EXPECT_GT(hv::test::countPixelsNear(shot, fullGrey, fullTitle, 6), 20) << "the full row's title";
    EXPECT_EQ(hv::test::countPixelsNear(shot, Qt::white, fullTitle, 10), 0);
    // Each half is also checked for the other line's colour, so a title and service line drawn in
    // one shared colour fail even where the expected colour is present.
    EXPECT_EQ(hv::test::countPixelsNear(shot, service, fullTitle, 10), 0);
    EXPECT_GT(hv::test::countPixelsNear(shot, service, fullService, 10), 20) << "its service line";
    EXPECT_EQ(hv::test::countPixelsNear(shot, fullGrey, fullService, 6), 0) << "not in the full grey";
    const auto [openTitle, openService] = halves(1);
    // The open row is the counterpart: its title is white, while its service line has the same
    // colour as the one in the full row.
    EXPECT_GT(hv::test::countPixelsNear(shot, Qt::white, openTitle, 10), 20);
    EXPECT_GT(hv::test::countPixelsNear(shot, service, openService, 10), 20);
    EXPECT_EQ(hv::test::countPixelsNear(shot, Qt::white, openService, 10), 0);
}

}  // namespace
}  // namespace hv::ui
