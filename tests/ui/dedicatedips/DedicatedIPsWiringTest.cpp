// The dedicated-IP screen and alerts as the application wires them: the detached window's menu entry opens
// the screen over the real application delegate, and a changed address found by its refresh comes up as the
// application's alert.
#include <QApplication>
#include <QPushButton>

#include "DedicatedIPsScreenFixture.h"
#include "app/AppStatusbar.h"
#include "app/ui/DedicatedIPsWiring.h"
#include "ui/statusbar/LeftMenueViewController.h"
#include "ui/statusbar/Statusbar.h"

namespace hv::app::test {
namespace {

class DedicatedIPsWiringTest : public WithAppStatusbar<DedicatedIPsScreenTest> {
  protected:
    void TearDown() override {
        if (statusbar_) statusbar_->closeDetachedWindow();
        statusbar_.reset();
        DedicatedIPsScreenTest::TearDown();
    }

    ui::Statusbar& makeStatusbar() {
        statusbar_ = std::make_unique<ui::Statusbar>(appStatusbarOptions());
        installDedicatedIPAlerts(settings_->dedicatedIPs(), [this] { return statusbar_.get(); });
        return *statusbar_;
    }

    std::unique_ptr<ui::Statusbar> statusbar_;
};

TEST_F(DedicatedIPsWiringTest, TheMenuEntryOpensTheScreenWhoseRefreshAnnouncesAMovedAddress) {
    store({serviceRecord("tok-a", addressA_, validExpiry)});
    emulator_->setDedicatedIP("tok-a", serviceRecord("tok-a", "198.51.100.77", validExpiry));
    auto& bar = makeStatusbar();
    bar.showDetachedWindow(ui::ContextItemIdentifier::countryList);
    auto& split = bar.detachedContainer()->splitViewController();
    ASSERT_TRUE(pump([&] { return split.sideViewController()->selectedItem().has_value(); }));

    // The user picks "Dedicated IP" in the menu.
    split.sideViewController()->selectItem(ui::ContextItemIdentifier::dedictatedIPs);
    auto* screen = dynamic_cast<ui::ManageDedictatedIPsViewController*>(
        split.contentViewController()->shownController());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(pump([&] { return !alerts().empty(); }));
    EXPECT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->informativeText(), "Your new IP is: 198.51.100.77");
    EXPECT_TRUE(pump([&] {
        const auto rows = screen->rows();
        return rows.size() == 1 && rows[0]->titleLabel()->text() == "Amsterdam (198.51.100.77)";
    })) << "the rows show the saved records after the refresh";
}

}  // namespace
}  // namespace hv::app::test
