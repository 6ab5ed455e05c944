/*
 * Covers the settings table, the outline view, the rich-text helpers, the server badges and the
 * navigation bar. In the table tests an item and a column name give a view identifier, the
 * controller looks up the factory registered under it, and the new cell is filled from the item.
 * The remaining tests set up a single view and read back its geometry, pixels, character formats
 * or child visibility.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "support/qt/AnimationClock.h"
#include "support/qt/PixelProbe.h"
#include "support/qt/QtTestApp.h"
#include "ui/controls/HV8NavigationBar.h"
#include "ui/controls/Palette.h"
#include "ui/controls/StatusBadges.h"
#include "ui/controls/TableCells.h"
#include "ui/controls/TextHelpers.h"

namespace hv::ui {
namespace {

class TablesAndViewsTest : public ::testing::Test {
  protected:
    void SetUp() override { hv::test::qtApp(); }
};

// Leaving the column out makes an item that is bound to no column, which is different from one
// bound to the data column.
template <typename T>
std::shared_ptr<T> item(std::optional<TableColumnIdentifier> column = std::nullopt) {
    auto made = std::make_shared<T>();
    made->column = column;
    return made;
}

TEST_F(TablesAndViewsTest, ViewIdentifiersAndRowHeights) {
    // The identifier is the asked column, the kind of item and "Cell" joined together. An item
    // bound to one column has no identifier in the other, which leaves that table cell empty; an
    // unbound item takes whichever column is asked for.
    struct Row {
        const char* what;
        std::shared_ptr<TableItem> item;
        const char* column;
        std::optional<QString> expected;
    } rows[] = {
        {"section in the label column", item<TableItemSection>(), "LabelColumn", "LabelColumnSectionCell"},
        {"section in the data column", item<TableItemSection>(), "DataColumn", "DataColumnSectionCell"},
        {"text bound to data, data column", item<TableItemTextField>(TableColumnIdentifier::data),
         "DataColumn", "DataColumnTextCell"},
        {"bool bound to data, label column", item<TableItemBool>(TableColumnIdentifier::data), "LabelColumn",
         std::nullopt},
        {"button without column", item<TableItemButton>(), "DataColumn", "DataColumnButtonCell"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.item->viewIdentifier(row.column), row.expected) << row.what;
    EXPECT_EQ(tableColumnIdentifier("DataColumn"), TableColumnIdentifier::data);
    EXPECT_EQ(tableColumnIdentifier("Other"), std::nullopt);

    CustomTableViewController controller;
    controller.items = {item<TableItemSection>(), item<TableItemTextField>(), item<TableItemBool>()};
    EXPECT_EQ(controller.numberOfRows(), 3);
    EXPECT_EQ(controller.heightOfRow(0), 47);
    EXPECT_EQ(controller.heightOfRow(1), 22);
    EXPECT_EQ(controller.heightOfRow(2), 22);
}

TEST_F(TablesAndViewsTest, SeparatorHeightsAlternateOnlyOnAOneTimesScreen) {
    const int count = 4;
    std::vector<double> oneX, twoX, noWindow;
    for (int row = 0; row < count; ++row) {
        oneX.push_back(CustomTableViewController::separatorHeight(row, count, 1.0));
        twoX.push_back(CustomTableViewController::separatorHeight(row, count, 2.0));
        noWindow.push_back(CustomTableViewController::separatorHeight(row, count, std::nullopt));
    }
    // On a 1x screen odd rows get 2 and even rows 1, but the last row gets 0 whatever its parity:
    // row 3 is odd and still ends the list with 0. Without a window the heights match those of a
    // 2x screen.
    EXPECT_EQ(oneX, (std::vector<double>{1, 2, 1, 0}));
    EXPECT_EQ(twoX, (std::vector<double>{1, 1, 1, 0}));
    EXPECT_EQ(noWindow, (std::vector<double>{1, 1, 1, 0}));
}

// Keeps every sender instead of a flag, so the test can tell one action per click from several and
// check which button sent it.
struct Target : TableButtonActionTarget {
    std::vector<SwitchButton*> senders;
    void buttonAction(SwitchButton* sender) override { senders.push_back(sender); }
};

TEST_F(TablesAndViewsTest, CellsAreMadeByIdentifierAndBindTheirItems) {
    CustomTableViewController controller;
    // The key must equal what the item's viewIdentifier returns for the column, because that
    // string is the link between a row and its factory.
    controller.registerCell("DataColumnCheckboxCell", [] { return new CheckboxTableCellView; });
    controller.registerCell("LabelColumnTextCell", [] { return new TextFieldTableCellView; });
    controller.registerCell("DataColumnTextCell", [] { return new QWidget; });  // not a table item cell
    auto target = std::make_shared<Target>();
    auto setting = item<TableItemBool>(TableColumnIdentifier::data);
    setting->delegate = target;
    setting->isOn = true;
    auto text = item<TableItemTextField>();
    text->title = "Kill switch";
    controller.items = {setting, text};

    // Row 0 is a bool bound to the data column, so it resolves to DataColumnCheckboxCell. The test
    // takes ownership of the view it gets back.
    std::unique_ptr<QWidget> cell(controller.viewFor("DataColumn", 0));
    auto* checkbox = dynamic_cast<CheckboxTableCellView*>(cell.get());
    ASSERT_NE(checkbox, nullptr);
    EXPECT_EQ(checkbox->button->state, 1);
    EXPECT_EQ(checkbox->button->knobLayer().animationCount(), 0u) << "no knob animation when filled";
    QTest::mouseClick(checkbox->button, Qt::LeftButton, {}, QPoint(20, 12));
    ASSERT_EQ(target->senders.size(), 1u);
    EXPECT_EQ(target->senders[0], checkbox->button.data());

    // Reused for an item that is off: jumps at once.
    setting->isOn = false;
    // The click above toggled the button, so a count of zero afterwards also requires that no
    // slide from that click is left on the knob.
    checkbox->configure(*setting);
    EXPECT_EQ(checkbox->button->state, 0);
    EXPECT_EQ(checkbox->button->knobLayer().animationCount(), 0u);

    // The bool is bound to the data column, so it has no identifier here and no factory is
    // reached.
    EXPECT_EQ(controller.viewFor("LabelColumn", 0), nullptr);
    // This text item is unbound, so the label column accepts it; the static_cast below relies on
    // the factory registered for LabelColumnTextCell.
    std::unique_ptr<QWidget> label(controller.viewFor("LabelColumn", 1));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(static_cast<TextFieldTableCellView*>(label.get())->textField->text(), "Kill switch");
    EXPECT_EQ(controller.viewFor("DataColumn", 1), nullptr) << "a view that is not a cell";
    EXPECT_EQ(controller.viewFor("Nowhere", 1), nullptr) << "unknown identifier";
}

// The left menu's outline: no triangles and no step per level; a section's header and its entries all start
// eight points in and end at the view's edge, drawn there as well as reported.
TEST_F(TablesAndViewsTest, OutlineCellsOfEveryLevelStartEightPointsIn) {
    QStandardItemModel model;
    auto* header = new QStandardItem("Select server");
    header->appendRow(new QStandardItem("Favorites"));
    model.appendRow(header);
    OutlineViewNoDisclosureIcon outline;
    outline.setModel(&model);
    outline.header()->hide();
    outline.setFrameShape(QFrame::NoFrame);
    outline.resize(200, 120);
    // Must follow setModel, and is needed because visualRect is empty for a child whose parent is
    // collapsed.
    outline.expandAll();
    outline.show();
    // The condition is never true, so this simply lets Qt deliver show and layout events until the
    // time limit.
    hv::test::processEventsUntil([] { return false; }, 20);

    // The viewport is rendered rather than the whole widget because visualRect and indexAt use
    // viewport coordinates, so pixels and cell rectangles can be compared directly.
    const QImage image = hv::test::renderWidget(*outline.viewport(), 1.0, Qt::black);
    // Reference colour for the scan below. The point has to stay beneath the last row; adding rows
    // to the model could put it on one.
    const QColor background = hv::test::colorAt(image, QPointF(outline.viewport()->width() - 1, 100));
    for (const QModelIndex& index : {model.index(0, 0), model.index(0, 0, model.index(0, 0))}) {
        SCOPED_TRACE(index.data().toString().toStdString());
        const QRect cell = outline.visualRect(index);
        EXPECT_EQ(cell.x(), 8);
        // QRect::right() is x + width - 1, so a cell that reaches the edge ends at the viewport
        // width minus one.
        EXPECT_EQ(cell.right(), outline.viewport()->width() - 1);
        // x 2 lies left of the cell, which starts at 8, yet must still hit the row.
        EXPECT_EQ(outline.indexAt(QPoint(2, cell.center().y())), index) << "the whole row takes a press";
        // The first drawn pixel of the row is the cell's content, not before the cell.
        int firstDrawn = -1;
        // Scans column by column from the left and stops at the first pixel that differs from the
        // background. If nothing is drawn the result stays -1, so a blank row fails the check as
        // well.
        for (int x = 0; x < image.width() && firstDrawn < 0; ++x) {
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                if (!hv::test::near(hv::test::colorAt(image, QPointF(x, y)), background, 24)) {
                    firstDrawn = x;
                    break;
                }
            }
        }
        EXPECT_GE(firstDrawn, 8);
    }
}

TEST_F(TablesAndViewsTest, TextHelpersBoldTheFirstOccurrenceAndLinkOnlyWhatIsThere) {
    QTextEdit view;
    setText(view, "Read the terms. The terms apply.",
            {{"terms", "https://example.com/terms"}, {"privacy", "x"}}, 12, Qt::white);
    const QTextDocument& doc = *view.document();
    EXPECT_EQ(doc.toPlainText(), "Read the terms. The terms apply.");
    QTextCursor first(const_cast<QTextDocument*>(&doc));
    // charFormat describes the character before the cursor. The first "terms" begins at 9, so
    // position 10 reads its "t"; the second begins at 20, so position 22 reads its "e".
    first.setPosition(10);
    EXPECT_EQ(first.charFormat().anchorHref(), "https://example.com/terms");
    EXPECT_EQ(first.charFormat().foreground().color(), HalvaneColor::yellow());
    QTextCursor second(const_cast<QTextDocument*>(&doc));
    second.setPosition(22);
    EXPECT_FALSE(second.charFormat().isAnchor());
    EXPECT_EQ(second.charFormat().foreground().color(), QColor(Qt::white));

    view.setPlainText("one two one");
    setBold(view, "one", 13);
    QTextCursor a(view.document());
    a.setPosition(1);
    QTextCursor b(view.document());
    // The second "one" begins at 8, so position 9 reads its first letter, which must have stayed
    // in normal weight.
    b.setPosition(9);
    EXPECT_EQ(a.charFormat().fontWeight(), QFont::Bold);
    EXPECT_NE(b.charFormat().fontWeight(), QFont::Bold);
    setBold(view, "absent", 13);
    EXPECT_EQ(view.toPlainText(), "one two one");
}

TEST_F(TablesAndViewsTest, BadgesShowLoadFullOrNothing) {
    LocationLoadView badge;
    // The flags are, in order, full, streaming and dedicated. Full wins over streaming and shows
    // only the label; streaming or dedicated alone hides both parts; otherwise the percentage and
    // the image appear, even at a load of 0.
    struct Row {
        const char* what;
        LocationLoad location;
        bool labelShown, imageShown;
        QString text;
    } rows[] = {
        {"load 0", {false, false, false, 0}, true, true, "0 %"},
        {"full streaming", {true, true, false, 80}, true, false, "FULL"},
        {"streaming", {false, true, false, 40}, false, false, ""},
        {"dedicated IP", {false, false, true, 40}, false, false, ""},
        {"load 42", {false, false, false, 42}, true, true, "42 %"},
        {"full after an image", {true, false, false, 100}, true, false, "FULL"},
    };
    // One badge goes through all rows, so each update must also undo the one before: the last row
    // has to hide the image that "load 42" showed.
    for (const Row& row : rows) {
        badge.update(row.location);
        // The badge itself is never shown, so isVisible would be false for its children in every
        // row; isHidden reports what was set on the child itself.
        EXPECT_EQ(!badge.loadLabel->isHidden(), row.labelShown) << row.what;
        EXPECT_EQ(!badge.imageView->isHidden(), row.imageShown) << row.what;
        if (row.labelShown) {
            EXPECT_EQ(badge.loadLabel->text(), row.text) << row.what;
        }
    }
    PingTextField ping;
    // The time is in seconds: 0.0384 is 38.4 ms, shown as 38. With the second argument true the
    // time is ignored.
    ping.pingDidFinish(0.0384, false);
    EXPECT_EQ(ping.text(), "38 ms");
    ping.pingDidFinish(0.0384, true);
    EXPECT_EQ(ping.text(), "n/a");
    ServerFullView full;
    QLabel field;
    full.setTextField(&field);
    EXPECT_EQ(field.text(), "Full");
    EXPECT_EQ(field.palette().color(QPalette::WindowText), Colors::serverFullText());
}

TEST_F(TablesAndViewsTest, NavigationBarShowsTheTitleAloneTwentyFourPointsIn) {
    HV8NavigationBar bar;
    bar.resize(400, 56);
    bar.titleLabel()->setText("Countries");
    bar.show();
    // Lets the layout run, since the title's position is not final until then.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.height(), 56);
    EXPECT_EQ(bar.titleLabel()->geometry().left(), 24);
    EXPECT_TRUE(bar.backButton()->isHidden());
    EXPECT_TRUE(bar.searchField()->isHidden());
    bar.setHasSearchField(true);
    EXPECT_FALSE(bar.searchField()->isHidden());
    EXPECT_EQ(bar.searchField()->width(), 180);
}

}  // namespace
}  // namespace hv::ui
