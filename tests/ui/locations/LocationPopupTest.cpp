/*
 * Drives the location menu of the popup button without showing it, comparing its rows, icons,
 * current index and signals with the favourites and the choice it was given. A test sets
 * favoriteLocations and selectedLocation first and then calls refreshLocationMenu(), which builds
 * the rows from those two fields. The fixture installs a main queue for the life of a test and
 * supplies a country, a streaming country and a server as sample locations.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStandardItemModel>

#include "foundation/LocationRecords.h"
#include "foundation/Locations.h"
#include "platform/qt/QtMainQueue.h"
#include "support/qt/QtTestApp.h"
#include "ui/locations/LocationSelectionPopupButton.h"

namespace hv::ui {
namespace {

class LocationPopupTest : public ::testing::Test {
  protected:
    LocationPopupTest() {
        hv::test::qtApp();
        MainQueue::install(&queue_);
    }
    // The destructor body runs before the members are destroyed, so the main queue is uninstalled
    // while queue_ still exists.
    ~LocationPopupTest() override { MainQueue::install(nullptr); }

    QtMainQueue queue_;

    std::shared_ptr<LocationProtocol> de_ = std::make_shared<LocationCountry>(hv::test::country("DE"));
    std::shared_ptr<LocationProtocol> hulu_ =
        std::make_shared<LocationCountry>(hv::test::country("US", api::LocationGroup::streaming, "Hulu", 3));
    std::shared_ptr<LocationProtocol> server_ = std::make_shared<LocationServer>(hv::test::server(5, "SE"));
};

TEST_F(LocationPopupTest, RowsAreTheMenuEntriesWithHeadersDisabledAndTheChoiceSelected) {
    LocationSelectionPopupButton popup;
    popup.favoriteLocations = {de_, hulu_};
    popup.selectedLocation = server_;
    popup.refreshLocationMenu();

    QStringList texts;
    for (int i = 0; i < popup.count(); ++i) texts << popup.itemText(i);
    EXPECT_EQ(texts, (QStringList{"Best location", "SE-5", "", "General", "Germany", "Streaming", "Hulu", "",
                                  "Add new favorite"}));
    auto* model = qobject_cast<QStandardItemModel*>(popup.model());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->item(3)->flags(), Qt::NoItemFlags) << "headers cannot be chosen";
    EXPECT_TRUE(model->item(4)->isEnabled());
    EXPECT_EQ(popup.currentIndex(), 1);
    EXPECT_EQ(popup.currentLocation(), server_);
    EXPECT_FALSE(popup.itemIcon(4).isNull()) << "the flag of Germany";
    EXPECT_FALSE(popup.itemIcon(0).isNull());
    EXPECT_FALSE(popup.itemIcon(8).isNull());
    EXPECT_FALSE(popup.locationAt(3));
    EXPECT_FALSE(popup.locationAt(8));

    // Rebuilt from nothing: the extra entry goes once the choice is the best location.
    popup.selectedLocation = nullptr;
    popup.refreshLocationMenu();
    // Nine rows become eight: "SE-5" had a row of its own only because it was the choice and not
    // among the favourites.
    EXPECT_EQ(popup.count(), 8);
    EXPECT_EQ(popup.currentIndex(), 0);
    ASSERT_TRUE(popup.selectedLocation);
    EXPECT_EQ(popup.selectedLocation->kind(), LocationProtocol::Kind::smart);
}

TEST_F(LocationPopupTest, ChoosingALocationSignalsItAndAddFavoriteKeepsTheChoiceShown) {
    LocationSelectionPopupButton popup;
    popup.favoriteLocations = {de_};
    popup.selectedLocation = de_;
    popup.refreshLocationMenu();
    // Row 3 is Germany: 0 is the best location, 1 the separator, 2 the "General" header. A choice
    // that is already a favourite gets no extra row.
    ASSERT_EQ(popup.currentIndex(), 3);
    QSignalSpy chosen(&popup, &LocationSelectionPopupButton::locationChosen);

    popup.setCurrentIndex(0);
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices by the user, so the
    // test emits it by hand.
    emit popup.activated(0);
    ASSERT_EQ(chosen.count(), 1);
    // takeFirst() also empties the spy, so the count checked after the add entry starts again from
    // zero.
    const auto location = chosen.takeFirst().at(0).value<std::shared_ptr<LocationProtocol>>();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->kind(), LocationProtocol::Kind::smart);

    const int add = popup.count() - 1;
    popup.setCurrentIndex(add);
    emit popup.activated(add);
    EXPECT_EQ(chosen.count(), 0) << "the add entry is no location";
    EXPECT_EQ(popup.currentIndex(), 0) << "the last chosen entry stays shown";
    EXPECT_EQ(popup.selectedLocation, de_) << "storing a choice is the owner's";
}

}  // namespace
}  // namespace hv::ui
