// The smart-rules screen's buttons and the Wi-Fi rules page over real preferences: the defaults shown and
// stored, row edits and removals written against the stored rules (also those the Wi-Fi watcher wrote
// meanwhile), and the table following every write while the page is shown.
#include <QAbstractItemModel>
#include <QSignalSpy>
#include <QTest>

#include "connection/wifi/HotspotActionController.h"
#include "ui/settings/AdvancedWifiRulesViewController.h"
#include "ui/settings/SettingsTestKit.h"
#include "ui/settings/SmartRulesContainerViewController.h"

namespace hv::ui {
namespace {

using test::SettingsPageTest;

// The settings and the preferences below them are shared by the page, the pop-ups and the watcher,
// so a test can write through one and check through another.
class WifiRulesTest : public SettingsPageTest {
  protected:
    WifiRulesTest() {
        settings_->registerDefaults();
        rules_.settings = settings_.get();
        // Only the list of known networks is counted; the two default actions are stored under
        // keys of their own.
        writes_ = defaults_.observe("wifiKnownHotspots", [this](const std::string&) { ++writes; });
    }

    std::unique_ptr<AdvancedWifiRulesViewController> makePage() {
        auto page = std::make_unique<AdvancedWifiRulesViewController>(rules_);
        page->resize(760, 480);
        page->show();
        return page;
    }
    // Gives what the user sees, as name/security/action. The action is read from the pop-up in the
    // row, not from a table item.
    static QStringList rows(const AdvancedWifiRulesViewController& page) {
        QStringList out;
        for (int row = 0; row < page.wifiTableView->rowCount(); ++row)
            out << page.wifiTableView->item(row, 0)->text() + "/" + page.wifiTableView->item(row, 1)->text() +
                       "/" + page.actionPopup(row)->currentText();
        return out;
    }
    // Gives what is stored, with the security and the action as numbers: an encrypted Home with
    // the action ignore becomes Home/1/1.
    QStringList stored() const {
        QStringList out;
        for (const auto& h : settings_->wifiKnownHotspots())
            out << QString::fromStdString(h.ssid) + "/" + QString::number(int(h.security)) + "/" +
                       QString::number(int(h.action));
        return out;
    }
    static void click(AdvancedWifiRulesViewController& page, int row, Qt::KeyboardModifiers modifiers = {}) {
        auto* table = page.wifiTableView;
        // The click goes to the viewport, which receives a table's mouse events and whose
        // coordinates visualRect uses. Column 0 is hit because the last column holds the pop-up.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers,
                          table->visualRect(table->model()->index(row, 0)).center());
    }
    // The user picks an entry of a pop-up's list.
    static void pick(QComboBox* popup, int index) {
        popup->setCurrentIndex(index);
        // Setting the index does not count as a user's choice for Qt, so activated is emitted
        // separately.
        emit popup->activated(index);
    }

    SmartRulesServices rules_;
    int writes = 0;
    UserDefaults::ObserverToken writes_;
};

// The two Cafe rules differ in security as well as action, so code that matched a rule by its name
// alone would change or remove the wrong one.
const std::vector<Hotspot> threeRules = {{"Home", HotspotSecurity::encrypted, WifiJoinAction::ignore},
                                         {"Cafe", HotspotSecurity::none, WifiJoinAction::connect},
                                         {"Cafe", HotspotSecurity::encrypted, WifiJoinAction::disconnect}};

TEST_F(WifiRulesTest, FreshInstallShowsTheRegisteredDefaultsAndOffersFourActions) {
    auto page = makePage();
    EXPECT_EQ(page->secureWifiRulePopup->currentText(), "ignore");
    EXPECT_EQ(page->openWifiRulePopup->currentText(), "always ask");
    EXPECT_EQ(page->wifiTableView->rowCount(), 0);
    EXPECT_FALSE(page->removeNetworkButton->isEnabled());
    QStringList offered;
    for (int i = 0; i < page->openWifiRulePopup->count(); ++i)
        offered << page->openWifiRulePopup->itemText(i);
    // The order matters: an entry's position equals the number stored for its action, so picking
    // index 2 stores 2, always connect.
    EXPECT_EQ(offered, (QStringList{"always ask", "ignore", "always connect", "always disconnect"}));
    QStringList columns;
    for (int i = 0; i < 3; ++i) columns << page->wifiTableView->horizontalHeaderItem(i)->text();
    EXPECT_EQ(columns, (QStringList{"Network name", "Security", "Action"}));

    pick(page->openWifiRulePopup, 2);
    EXPECT_EQ(defaults_.integer("wifiJoinOpenAction"), 2);
    pick(page->secureWifiRulePopup, 3);
    EXPECT_EQ(defaults_.integer("wifiJoinSecureAction"), 3);
    EXPECT_EQ(settings_->wifiJoinSecureAction(), WifiJoinAction::disconnect);
}

TEST_F(WifiRulesTest, ConnectOnceShowsAlwaysAskWithoutAnythingRewritten) {
    // The value 4 is connect once, a valid action the pop-ups do not offer, and 9 is outside the
    // range. Both end up shown as always ask.
    defaults_.set("wifiJoinSecureAction", 4);
    defaults_.set("wifiJoinOpenAction", 9);
    settings_->setWifiKnownHotspots({{"Train", HotspotSecurity::none, WifiJoinAction::connectOnce}});
    // Taken before the page exists, so the comparison below would reveal a value that the page
    // corrected while loading it.
    const auto before = defaults_.storedSnapshot();
    // Storing the Train rule was itself counted, so the counter starts again here.
    writes = 0;
    auto page = makePage();
    EXPECT_EQ(page->secureWifiRulePopup->currentText(), "always ask") << "connect once is not offered";
    EXPECT_EQ(page->openWifiRulePopup->currentText(), "always ask") << "out of range reads as ask";
    EXPECT_EQ(rows(*page), QStringList{"Train/open/always ask"});
    EXPECT_EQ(defaults_.storedSnapshot(), before);
    EXPECT_EQ(writes, 0);
}

TEST_F(WifiRulesTest, RowEditWritesTheListOnceAndTheTableReloadsOnce) {
    settings_->setWifiKnownHotspots(threeRules);
    auto page = makePage();
    EXPECT_EQ(rows(*page), (QStringList{"Home/encrypted/ignore", "Cafe/open/always connect",
                                        "Cafe/encrypted/always disconnect"}));
    writes = 0;
    // Created after the first fill, so it sees only what the edit causes. A single signal also
    // means that the three rows are inserted together and not one by one.
    QSignalSpy reloads(page->wifiTableView->model(), &QAbstractItemModel::rowsInserted);
    pick(page->actionPopup(1), 0);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(reloads.count(), 1);
    // Only the middle rule changes, from Cafe/0/2 to Cafe/0/0; the encrypted Cafe keeps its action
    // 3.
    EXPECT_EQ(stored(), (QStringList{"Home/1/1", "Cafe/0/0", "Cafe/1/3"}))
        << "same SSID, other security kept";
    EXPECT_EQ(rows(*page)[1], "Cafe/open/always ask");
}

TEST_F(WifiRulesTest, TheWatchersWriteWhileHiddenSurvivesALaterEdit) {
    settings_->setWifiKnownHotspots({threeRules[0]});
    auto page = makePage();
    page->hide();
    // The Wi-Fi watcher records a newly joined network while the page is not shown.
    connection::HotspotActionController::Dependencies deps;
    // The watcher writes to the same settings object that the page reads, as it would in the
    // running application.
    deps.settings = settings_.get();
    connection::HotspotActionController watcher(deps);
    QSignalSpy reloads(page->wifiTableView->model(), &QAbstractItemModel::rowsInserted);
    watcher.addHotspot({"Library", HotspotSecurity::none, WifiJoinAction::ask});
    EXPECT_EQ(reloads.count(), 0) << "a hidden page does not follow the list";

    page->show();
    ASSERT_EQ(page->wifiTableView->rowCount(), 2) << "shown again, it lists the new network";
    // Editing row 0 must change Home in the list as it is stored now. Writing back the list from
    // the first showing, which had one rule, would lose Library.
    pick(page->actionPopup(0), 2);
    EXPECT_EQ(stored(), (QStringList{"Home/1/2", "Library/0/0"}));

    // While shown, the watcher's writes reach the table at once.
    watcher.addHotspot({"Airport", HotspotSecurity::none, WifiJoinAction::ask});
    // The third row appears without hiding and showing the page again.
    EXPECT_EQ(page->wifiTableView->rowCount(), 3);
}

TEST_F(WifiRulesTest, RemovalTakesTheRowSelectedLast) {
    settings_->setWifiKnownHotspots(threeRules);
    auto page = makePage();
    EXPECT_FALSE(page->removeNetworkButton->isEnabled());
    click(*page, 0);
    EXPECT_TRUE(page->removeNetworkButton->isEnabled());
    click(*page, 2, Qt::ControlModifier);
    // The rows are selected in the order 0, 2, 1, so the last one selected is neither the first
    // nor the last in the table. Removal by position in the selection would take another rule.
    click(*page, 1, Qt::ControlModifier);
    EXPECT_EQ(page->wifiTableView->selectionModel()->selectedRows().size(), 3);
    QTest::mouseClick(page->removeNetworkButton, Qt::LeftButton);
    EXPECT_EQ(stored(), (QStringList{"Home/1/1", "Cafe/1/3"})) << "only the open Cafe goes";
    EXPECT_EQ(page->wifiTableView->rowCount(), 2);
    EXPECT_FALSE(page->removeNetworkButton->isEnabled()) << "nothing is selected after the reload";

    // Without a selection the button does nothing (it is disabled; its action ignores the call too).
    writes = 0;
    // Called directly, because a mouse click on a disabled button would never reach the action.
    page->removeNetworkFromList();
    EXPECT_EQ(writes, 0);
}

TEST_F(WifiRulesTest, AnUnreadableStoredRuleStaysStoredAndIsNotShown) {
    // A rule of a newer version (action 7) between two readable ones.
    defaults_.set("wifiKnownHotspots", nlohmann::json::parse(R"({"items":[
        {"ssid":"Home","security":1,"action":1},
        {"ssid":"Future","security":0,"action":7},
        {"ssid":"Cafe","security":0,"action":2}]})"));
    auto page = makePage();
    EXPECT_EQ(rows(*page), (QStringList{"Home/encrypted/ignore", "Cafe/open/always connect"}));
    // Cafe is row 1 in the table but the third item in storage, so a row number cannot be used as
    // an index into the stored items.
    pick(page->actionPopup(1), 3);
    EXPECT_EQ(stored(), (QStringList{"Home/1/1", "Cafe/0/3"})) << "the edit reached Cafe, not Future";
    click(*page, 0);
    QTest::mouseClick(page->removeNetworkButton, Qt::LeftButton);
    // The raw items are read here because the list from the settings leaves out the rule it cannot
    // read.
    const auto items = defaults_.object("wifiKnownHotspots")->at("items");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["ssid"], "Cafe");
    // Future keeps its action 7 through an edit and a removal. It now stands after Cafe, although
    // it was stored before it.
    EXPECT_EQ(items[1], nlohmann::json::parse(R"({"ssid":"Future","security":0,"action":7})"));
}

TEST_F(WifiRulesTest, ContainerButtonsSelectTheirPagesByTag) {
    SmartRulesContainerViewController screen(rules_);
    screen.resize(760, 540);
    screen.show();
    EXPECT_EQ(screen.navigatioBar->titleLabel()->text(), "Smart rules");
    EXPECT_EQ(screen.wifiRulesButton->title(), "Wifi rules");
    EXPECT_EQ(screen.startupRulesButton->title(), "Startup rules");
    using B = HV8RoundedYellowPushButton;
    // Reads both buttons together at each call, so a check also fails when both are on or both are
    // off.
    auto states = [&] {
        return std::pair{screen.wifiRulesButton->state(), screen.startupRulesButton->state()};
    };
    EXPECT_EQ(states(), (std::pair{int(B::on), int(B::off)}));
    EXPECT_EQ(screen.tabViewController->currentWidget(), screen.tabViewController->wifiRulesTab);

    for (int round = 0; round < 2; ++round) {  // a second click on the button that is on changes nothing
        QTest::mouseClick(screen.startupRulesButton, Qt::LeftButton);
        EXPECT_EQ(states(), (std::pair{int(B::off), int(B::on)}));
        EXPECT_EQ(screen.tabViewController->currentWidget(), screen.tabViewController->startupRulesTab);
    }
    QTest::mouseClick(screen.wifiRulesButton, Qt::LeftButton);
    EXPECT_EQ(states(), (std::pair{int(B::on), int(B::off)}));
    // The Wi-Fi page is the one at index 0, which is also the page shown at the start.
    EXPECT_EQ(screen.tabViewController->currentIndex(), 0);

    // Without its pages the buttons still switch.
    delete screen.tabViewController.data();
    // The tab controller has been deleted while the screen lives on, so the click handler has to
    // manage without it and still update both buttons.
    QTest::mouseClick(screen.startupRulesButton, Qt::LeftButton);
    EXPECT_EQ(states(), (std::pair{int(B::off), int(B::on)}));
}

}  // namespace
}  // namespace hv::ui
