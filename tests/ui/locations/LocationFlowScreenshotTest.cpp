// The location lists end to end on a real X server (Xvfb), on the machine the run command sets up
// (PeerFlowFixture.h): the application's status item with its detached window and popover as the tray wiring
// makes them, the real application delegate, connection manager, VPN core, probes and helper, the API on the
// service emulator whose servers all point at the run's local WireGuard server. A country picked in the
// detached window is what the popover's switch connects to. Screenshots of the country, city and favourites
// lists and of the rate-limit countdown go to <build>/screenshots/.
#include <QTest>
#include <iostream>

#include "app/ui/TrayWiring.h"
#include "ui/controls/ConnectionPowerView.h"
#include "ui/locations/CitySelectionViewController.h"
#include "ui/locations/CountrySelectionViewController.h"
#include "ui/locations/FavoritesSelectionViewController.h"
#include "ui/locations/LocationFakes.h"
#include "ui/locations/RateLimitedlView.h"
#include "ui/main/MainContainerViewController.h"
#include "ui/main/MainViewController.h"
#include "ui/main/PeerFlowFixture.h"

namespace hv::ui::test {
namespace {

using vpncore::VpnConnectionStatus;

class LocationFlowScreenshotTest : public PeerFlowFixture {
  protected:
    // The list the detached window shows now, once it has rows.
    template <typename Screen>
    Screen* shownList(Statusbar& statusbar) {
        Screen* list = nullptr;
        runUntil([&] {
            auto* window = statusbar.detachedContainer();
            if (!window) return false;
            for (auto* candidate : window->findChildren<Screen*>())
                if (candidate->isVisible() && !candidate->tableItems().empty()) list = candidate;
            return list != nullptr;
        });
        return list;
    }
    static int rowOf(const LocationListViewController& list, const std::string& title) {
        const auto& rows = list.tableItems();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].title == title) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(LocationFlowScreenshotTest, ACountryPickedInTheDetachedWindowIsWhereThePopoverConnects) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    signIn();
    auto options = app::applicationStatusbarOptions(context_, [](const std::string&) {});
    options.button = Statusbar::ButtonKind::window;
    options.defaults = defaults_.get();
    options.notifications = &center_;
    Statusbar statusbar(std::move(options));
    statusbar.setCanShowPopover(true);

    // The detached window on "All servers", from the service's list.
    statusbar.showInDetachedWindow(ContextItemIdentifier::countryList);
    auto* countries = shownList<CountrySelectionViewController>(statusbar);
    ASSERT_NE(countries, nullptr);
    auto& window = *statusbar.detachedContainer();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle(400);  // the window's expansion
    const int austria = rowOf(*countries, "Austria");
    ASSERT_GE(austria, 0);
    hv::test::clickCell(*countries, austria, LocationTableModel::title);
    const auto austriaId = countries->tableItems()[static_cast<std::size_t>(austria)].location->cacheId();
    EXPECT_EQ(settings_->selectedLocation(), austriaId);
    hv::test::clickCell(*countries, austria, LocationTableModel::favorite);
    hv::test::clickCell(*countries, rowOf(*countries, "France"), LocationTableModel::favorite);
    EXPECT_TRUE(settings_->favorites().contains(austriaId));
    EXPECT_EQ(settings_->selectedLocation(), austriaId) << "a star is a button: the choice stays";
    countries->tableView()->scrollToTop();
    ASSERT_FALSE(hv::test::screenshot(window, "location-flow-country-list").isNull());

    // Germany's chevron: its three cities, under its name.
    hv::test::clickCell(*countries, rowOf(*countries, "Germany"), LocationTableModel::detail);
    auto* cities = shownList<CitySelectionViewController>(statusbar);
    ASSERT_NE(cities, nullptr);
    EXPECT_EQ(cities->navigatioBar()->titleLabel()->text(), "Germany");
    EXPECT_EQ(cities->tableItems().size(), 3u);
    ASSERT_FALSE(hv::test::screenshot(window, "location-flow-city-list").isNull());
    cities->navigatioBar()->backButton()->click();
    EXPECT_EQ(shownList<CountrySelectionViewController>(statusbar), countries);

    statusbar.showInDetachedWindow(ContextItemIdentifier::favorites);
    auto* favorites = shownList<FavoritesSelectionViewController>(statusbar);
    ASSERT_NE(favorites, nullptr);
    EXPECT_GE(rowOf(*favorites, "Austria"), 1) << "under the general section's header";
    EXPECT_GE(rowOf(*favorites, "France"), 1);
    ASSERT_FALSE(hv::test::screenshot(window, "location-flow-favorites-list").isNull());

    // The popover (it closes the detached window): its switch connects to Austria.
    statusbar.showPopover();
    ASSERT_TRUE(runUntil([&] { return statusbar.detachedContainer() == nullptr; }));
    auto* router =
        dynamic_cast<MainContainerViewController*>(statusbar.mainPopover().contentViewController());
    ASSERT_NE(router, nullptr);
    ASSERT_TRUE(runUntil([&] { return router->currentStoryboardID() == "Main.MainView"; }));
    auto* screen = dynamic_cast<MainViewController*>(router->currentViewController());
    ASSERT_NE(screen, nullptr);
    settle(300);
    QTest::mouseClick(screen->connectionSwitch, Qt::LeftButton, {},
                      screen->connectionSwitch->rect().center());
    ASSERT_TRUE(runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::connected; }, 40000))
        << helper_->output();
    ASSERT_TRUE(delegate_->currentSelectedLocation);
    EXPECT_EQ(delegate_->currentSelectedLocation->cacheId(), austriaId);
    // The banner greeting the connection may take the focus, which closes the popover and frees its screen:
    // the panel is looked for on the popover's screen of the moment, the popover opened again if need be.
    MainCurrentLocationView* panel = nullptr;
    ASSERT_TRUE(runUntil([&] {
        if (!statusbar.mainPopover().isVisible()) statusbar.showPopover();
        auto* shown =
            dynamic_cast<MainContainerViewController*>(statusbar.mainPopover().contentViewController());
        auto* main = shown ? dynamic_cast<MainViewController*>(shown->currentViewController()) : nullptr;
        panel =
            main && main->connectedLocationView->isVisible() ? main->connectedLocationView.data() : nullptr;
        return panel != nullptr && panel->countryNameLabel->text().contains("Austria");
    })) << (panel ? panel->countryNameLabel->text().toStdString() : "no panel");
    hv::test::screenshot(*panel->window(), "location-flow-connected", 1000);

    // While connected, the service refuses the server list for 42 s: the list shows the countdown.
    emulator_->rateLimit("servers", 42);
    statusbar.showInDetachedWindow(ContextItemIdentifier::countryList);
    RateLimitedlView* countdown = nullptr;
    ASSERT_TRUE(runUntil([&] {
        auto* detached = statusbar.detachedContainer();
        for (auto* view : detached ? detached->findChildren<RateLimitedlView*>() : QList<RateLimitedlView*>())
            if (view->isCounting()) countdown = view;
        return countdown != nullptr;
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(statusbar.detachedContainer()));
    settle(400);
    EXPECT_TRUE(countdown->isVisible());
    ASSERT_FALSE(hv::test::screenshot(*statusbar.detachedContainer(), "location-flow-countdown").isNull());
    api_->setRateLimit(api::Endpoint::servers, 0);
    EXPECT_TRUE(runUntil([&] { return !countdown->isVisible(); }, 2500));

    // Disconnected again through the manager, as the popover's switch would.
    manager_->disconnect({});
    EXPECT_TRUE(runUntil([&] { return manager_->vpnStatus() == VpnConnectionStatus::disconnected; }, 15000));
}

}  // namespace
}  // namespace hv::ui::test

int main(int argc, char** argv) {
    return hv::ui::test::runWithPeerMachine(argc, argv);
}
