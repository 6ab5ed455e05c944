// The connection-features page: the content-blocking switch follows the protocol, a switch stores and posts
// once, and the row heights.
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QTest>

#include "foundation/AppNotificationName.h"
#include "ui/settings/FeaturesSettingsViewController.h"
#include "ui/settings/PrivacySettingItem.h"
#include "ui/settings/SettingsTestKit.h"

namespace hv::ui {
namespace {

class FeaturesSettingsTest : public test::SettingsPageTest {
  protected:
    // The size is fixed because row heights depend on the width of the column.
    std::unique_ptr<FeaturesSettingsViewController> makePage() {
        auto page = std::make_unique<FeaturesSettingsViewController>(services_);
        page->resize(700, 500);
        page->show();
        return page;
    }
    // Gives null if the row holds another kind of cell. Tests ask for it again after a protocol
    // change instead of relying on an earlier pointer.
    static FeatureItemTableCellView* cell(FeaturesSettingsViewController& page) {
        return qobject_cast<FeatureItemTableCellView*>(page.cellAt(0));
    }
    // A button without an opacity effect is drawn in full, so it counts as 1.0.
    static double opacity(FeatureItemTableCellView* cell) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(cell->button->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    }
};

TEST_F(FeaturesSettingsTest, SwitchIsUsableOnlyWithWireGuardAndFollowsProtocolChanges) {
    // Stored before the page is made, with no protocol set, so the switch is on and unusable at
    // the same time.
    defaults_.set(std::string(rawValue(UserDefaultKeys::privacySettingBlockContent)), true);
    auto page = makePage();
    auto* row = cell(*page);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->titleTextField->text(), "Block content");
    EXPECT_FALSE(row->button->isEnabled()) << "no protocol chosen counts as IKEv2";
    EXPECT_DOUBLE_EQ(opacity(row), 0.5);
    EXPECT_TRUE(row->button->isOn()) << "the stored state shows, dimmed";

    settings_->setSelectedProtocol("wireguard");
    row = cell(*page);
    EXPECT_TRUE(row->button->isEnabled());
    EXPECT_DOUBLE_EQ(opacity(row), 1.0);

    // It is the change away from WireGuard that turns blocking off. Merely opening the page
    // without WireGuard left the stored value alone, as the first checks show.
    settings_->setSelectedProtocol("ipsec");
    row = cell(*page);
    EXPECT_FALSE(row->button->isEnabled());
    EXPECT_FALSE(row->button->isOn()) << "leaving WireGuard turned blocking off";
}

TEST_F(FeaturesSettingsTest, SwitchingStoresAndPostsOnce) {
    // Without WireGuard the switch is disabled and the clicks below would do nothing.
    settings_->setSelectedProtocol("wireguard");
    auto page = makePage();
    int posts = 0;
    // Counts every post of the change, so a switch that stored once but announced twice would be
    // noticed.
    auto token = center_.addObserver(PrivacySettings::changed, [&](const Notification&) { ++posts; });
    auto* row = cell(*page);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->button, Qt::LeftButton);
    EXPECT_EQ(stored(UserDefaultKeys::privacySettingBlockContent), true);
    EXPECT_EQ(posts, 1);
    QTest::mouseClick(row->button, Qt::LeftButton);
    EXPECT_EQ(stored(UserDefaultKeys::privacySettingBlockContent), false);
    EXPECT_EQ(posts, 2);
}

TEST_F(FeaturesSettingsTest, RowsGrowWithTheDescriptionInANarrowerColumn) {
    auto page = makePage();
    // The one column fills the table.
    page->resize(900, 500);
    // The new width reaches the column only when the pending layout events have run; a height
    // asked for earlier would belong to the old width.
    QApplication::processEvents();
    const double wide = page->heightOfRow(0);
    page->resize(260, 500);
    QApplication::processEvents();
    const double narrow = page->heightOfRow(0);
    EXPECT_GT(wide, 35);
    EXPECT_GT(narrow, wide);
    // The header item carries the column's identifier in this role. With another identifier the
    // page finds no description to measure and falls back to 35, the height that the wide row had
    // to exceed above.
    page->tableView->horizontalHeaderItem(0)->setData(Qt::UserRole, QStringLiteral("LabelColumn"));
    EXPECT_EQ(page->heightOfRow(0), 35) << "no data column";
}

}  // namespace
}  // namespace hv::ui
