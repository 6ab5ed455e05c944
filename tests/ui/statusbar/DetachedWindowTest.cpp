// The detached window on the offscreen platform: its frame rules, its menu and content cache, and its
// closing.
#include <algorithm>

#include <QPropertyAnimation>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include "foundation/UserDefaultKeys.h"
#include "shell/Locations.h"
#include "support/qt/PixelProbe.h"
#include "ui/controls/TableCells.h"
#include "ui/main/MainSmallViews.h"
#include "ui/statusbar/StatusbarFixture.h"

namespace hv {
namespace {

using ui::ContextItemIdentifier;
using ui::DetachedWindow;

// Adds two helpers to the fixture: one opens the detached window, the other reads its frame at
// rest. Both run the event loop, so work already posted by a test may run inside them.
class DetachedWindowTest : public test::StatusbarFixture {
  protected:
    // Makes a status item only when the test has none. A test that called make() first keeps its
    // own bar, its popover and every reference it took from them. The result of the wait is
    // dropped: after 2000 ms without a selected entry the test goes on, and its own expectations
    // decide.
    ui::DetachedSplitViewController& openWindow(std::optional<ContextItemIdentifier> item = std::nullopt) {
        auto& bar = statusbar ? *statusbar : make();
        bar.showDetachedWindow(item);
        auto& split = bar.detachedContainer()->splitViewController();
        // The menu's appearance work runs after the window's.
        test::processEventsUntil([&] { return split.sideViewController()->selectedItem().has_value(); },
                                 2000);
        return split;
    }
    // The window's frame once its expansion has ended: the expansion is an animation, which a loaded machine
    // may run late (a frame halfway through it can stay still between two looks).
    QRect settledFrame() {
        // Needs a status item with an open detached window, since both are used without a check.
        QWidget* window = statusbar->detachedContainer();
        test::processEventsUntil(
            [&] {
                const auto animations = window->findChildren<QPropertyAnimation*>();
                // none_of is true for an empty list, so a window that has no animation counts as
                // settled at once.
                return std::none_of(animations.begin(), animations.end(),
                                    [](const QPropertyAnimation* animation) {
                                        return animation->state() == QAbstractAnimation::Running;
                                    });
            },
            10000);
        // One more round of events lets work posted by the last animation step finish before the
        // geometry is read.
        QCoreApplication::processEvents();
        return window->geometry();
    }
};

// Frames on a 1440 by 900 screen for a window that is 360 by 520 before it expands.
TEST_F(DetachedWindowTest, FrameRules) {
    // The default frame is 1002 by 540. Its corner is the screen's centre (720, 450) less half of
    // the old size (180, 260), which gives (540, 190); half of the new size plays no part.
    const QRect screen(0, 0, 1440, 900);
    const QSize before(360, 520);
    // A stored size that fits the screen is kept even when its origin is refused, and is then
    // centred by its own halves: (1440 - 800) / 2 = 320 and (900 - 600) / 2 = 150. In the last row
    // 640 + 800 = 1440 equals the screen's width, so an equal edge is already refused.
    struct Row {
        const char* name;
        std::optional<WindowPoint> origin;
        std::optional<WindowSize> size;
        QRect frame;
    } rows[] = {
        {"nothing stored: default size at the centre less half the old size", std::nullopt, std::nullopt,
         QRect(540, 190, 1002, 540)},
        {"only an origin: default", WindowPoint{100, 100}, std::nullopt, QRect(540, 190, 1002, 540)},
        {"fits: used as stored", WindowPoint{100, 100}, WindowSize{800, 600}, QRect(100, 100, 800, 600)},
        {"off the right edge: the size, centred", WindowPoint{1000, 100}, WindowSize{800, 600},
         QRect(320, 150, 800, 600)},
        {"larger than the screen: default", WindowPoint{0, 0}, WindowSize{1600, 1000},
         QRect(540, 190, 1002, 540)},
        {"touching the edge does not fit", WindowPoint{640, 300}, WindowSize{800, 600},
         QRect(320, 150, 800, 600)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DetachedWindow::expandedFrame(screen, before, row.origin, row.size), row.frame) << row.name;
}

TEST_F(DetachedWindowTest, OpensOnTheStoredFrameAndStoresItWhenSignedOut) {
    // Both entries are needed and must be in place before the window opens: an origin without a
    // size gives the default frame, as FrameRules shows.
    defaults.set(std::string(rawValue(UserDefaultKeys::windowOrigin)), WindowPoint{40, 30}.toJson());
    defaults.set(std::string(rawValue(UserDefaultKeys::windowSize)), WindowSize{500, 400}.toJson());
    auto& bar = make();
    // Without this permission showPopover() opens nothing, and the check that opening the window
    // closes the popover would pass without testing it.
    bar.setCanShowPopover(true);
    bar.showPopover();
    openWindow();
    EXPECT_FALSE(bar.mainPopover().isShown()) << "opening closes the popover";
    EXPECT_EQ(bar.activationPolicy(), ui::Statusbar::ActivationPolicy::regular);
    EXPECT_EQ(bar.detachedContainer()->windowType(), Qt::Window) << "a taskbar entry while open";
    EXPECT_EQ(settledFrame(), QRect(40, 30, 500, 400));

    // This frame differs from the stored one in all four numbers, so the checks at the end cannot
    // pass on values left over from before the window opened.
    bar.detachedContainer()->setGeometry(QRect(60, 50, 520, 410));
    // The notification goes through the fixture's own centre, which the status item got in its
    // options. Nothing else here asks the window to close.
    notifications.post("UserDidLogout");
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar.isDetachedWindowOpen());
    EXPECT_EQ(bar.activationPolicy(), ui::Statusbar::ActivationPolicy::accessory);
    // The frame is read back under literal key names, not through the enum used for writing above,
    // which pins the names it is stored under.
    EXPECT_EQ(WindowPoint::fromJson(*defaults.object("DetachedWindowOrigin")), (WindowPoint{60, 50}));
    EXPECT_EQ(WindowSize::fromJson(*defaults.object("DetachedWindowSize")), (WindowSize{520, 410}));
}

TEST_F(DetachedWindowTest, ToggleClosesTheWindowAndReopensThePopoverThatSurvivesOneCloseQuestion) {
    auto& bar = make();
    bar.setCanShowPopover(true);
    // The same call goes both ways: with no window open it opens one, and with one open it closes
    // it and brings the popover back.
    bar.toggleDetachedWindow();
    ASSERT_TRUE(bar.isDetachedWindowOpen());
    bar.toggleDetachedWindow();
    EXPECT_FALSE(bar.isDetachedWindowOpen());
    ASSERT_TRUE(bar.mainPopover().isShown());
    // The second toggle leaves the popover refusing a single close, the behaviour that
    // keepOpenOnce gives in StatusbarTest. Without it, this first question would close the
    // popover.
    bar.mainPopover().performClose();
    EXPECT_TRUE(bar.mainPopover().isShown());
    // And showing the popover closes the window.
    openWindow();
    // The popover and the detached window exclude each other in both directions; the test before
    // this one covers the window closing the popover.
    bar.showPopover();
    EXPECT_FALSE(bar.isDetachedWindowOpen());
    EXPECT_TRUE(bar.mainPopover().isShown());
}

TEST_F(DetachedWindowTest, ShowInDetachedWindowSelectsTheMenuEntryAndReusesScreens) {
    // Opening straight on favourites means that the one screen made so far is the requested one.
    // The counts of made screens further down build on that.
    auto& split = openWindow(ContextItemIdentifier::favorites);
    auto* menu = split.sideViewController();
    EXPECT_EQ(menu->selectedItem(), ContextItemIdentifier::favorites);
    EXPECT_EQ(made, std::vector<ContextItemIdentifier>{ContextItemIdentifier::favorites});

    // As the popover's screens ask for it, by the item's name.
    static_cast<app::Statusbar&>(*statusbar).showInDetachedWindow("countryList");
    EXPECT_EQ(menu->selectedItem(), ContextItemIdentifier::countryList);
    // The outline view's own selection is checked besides selectedItem(), so the highlighted row
    // has to follow the item. Exactly one index also shows that the favourites row was deselected.
    const auto rows = menu->outlineView()->selectionModel()->selectedIndexes();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].data().toString(), "All servers");
    // The fixture's maker gives each item a QLabel whose text is its screen's key, so the text
    // tells which screen is on view.
    auto* shown = split.contentViewController()->shownController();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(qobject_cast<QLabel*>(shown)->text(), "Country.CountrySelectionView");

    // A city list is not in the menu: the selection stays, the city screen shows.
    statusbar->showInDetachedWindow(ContextItemIdentifier::cityList);
    EXPECT_EQ(menu->selectedItem(), ContextItemIdentifier::countryList);
    EXPECT_EQ(qobject_cast<QLabel*>(split.contentViewController()->shownController())->text(),
              "City.CitySelectionView");

    // Back to favourites: the screen made first is shown again, not made anew.
    QWidget* favorites = split.contentControllerCache().at("Favorites.FavoritesSelectionView");
    statusbar->showInDetachedWindow(ContextItemIdentifier::favorites);
    EXPECT_EQ(split.contentViewController()->shownController(), favorites);
    // Favourites, the country list and the city list make three. A fourth entry would mean that a
    // kept screen had been made again.
    EXPECT_EQ(made.size(), 3u);

    // Nothing to show for the refer-a-friend item.
    split.showRightContent(ContextItemIdentifier::referFriend, {});
    // With no storyboard for the item the request is dropped: the maker is not called, and the
    // screen already on view stays instead of giving way to an empty side.
    EXPECT_EQ(split.contentViewController()->shownController(), favorites);
    EXPECT_EQ(made.size(), 3u);
}

// Items are encoded as their raw values; a value outside 0-8 names no item.
TEST_F(DetachedWindowTest, ContextItemsByRawValueAndTheirScreens) {
    // The two kinds of absence differ. A null screen means that the raw value names no item at
    // all, while item 8 exists but has no screen of its own.
    const struct {
        int raw;
        std::optional<std::string> screen;
    } rows[] = {
        {-1, std::nullopt},
        {0, "Favorites.FavoritesSelectionView"},
        {1, "Country.CountrySelectionView"},
        {2, "City.CitySelectionView"},
        {3, "Downloading.DownloadingSelectionView"},
        {4, "Streaming.StreamingSelectionView"},
        {5, "ManageDedictatedIPs.ManageDedictatedIPs"},
        {6, "PrivacySettings.PrivacySettingsView"},
        {7, "SmartRules.SmartRulesViews"},
        {8, ""},
        {9, std::nullopt},
    };
    for (const auto& row : rows) {
        // Puts the raw value into each failure message, since the checks in the loop do not say
        // which row they belong to.
        SCOPED_TRACE(row.raw);
        const auto item = ui::contextItemIdentifier(row.raw);
        // Both sides must agree on whether there is an item before either optional is
        // dereferenced. A mismatch ends the whole test, not just this row.
        ASSERT_EQ(item.has_value(), row.screen.has_value());
        if (!item) continue;
        EXPECT_EQ(static_cast<int>(*item), row.raw);
        const auto screen = ui::screenOf(*item);
        // An empty screen is compared as empty text without asking for its key.
        EXPECT_EQ(screen.isEmpty() ? std::string() : screen.key(), *row.screen);
    }
    EXPECT_TRUE(ui::screenOf(ContextItemIdentifier::referFriend).storyboard.empty());
}

// A content screen that notes what the window does to it.
class RecordingScreen : public QWidget, public ui::AdvancedRightViewController {
  public:
    // Keeps a reference to the caller's list, which therefore has to outlive the screen.
    RecordingScreen(std::vector<std::string>& steps, QWidget* parent) : QWidget(parent), steps_(steps) {}
    void setData(const std::any& object) override {
        // The pointer form of any_cast gives null for an empty or differently typed value instead
        // of throwing, and that is noted as "object none". The " while shown" suffix exposes the
        // wrong order: data handed to a screen already on view would be noted as "object 2 while
        // shown".
        const auto* number = std::any_cast<int>(&object);
        steps_.push_back("object " + (number ? std::to_string(*number) : std::string("none")) +
                         (isVisible() ? " while shown" : ""));
    }

  protected:
    // Runs at each showing, not only the first, so a kept screen that comes back leaves another
    // "shown".
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        steps_.push_back("shown");
    }

  private:
    std::vector<std::string>& steps_;
};

// A screen that fetches as it appears fetches for the object it is shown with, never for its last one.
TEST_F(DetachedWindowTest, AScreenGetsItsObjectBeforeItIsShown) {
    // Declared before the split controller so that it is destroyed after it: the screens write
    // into this list for as long as they live.
    std::vector<std::string> steps;
    NotificationCenter center;
    ui::DetachedSplitViewController split(
        [&](ContextItemIdentifier item, QWidget* parent) -> QWidget* {
            // Other items get a plain widget that records nothing, so the list holds the city
            // screen's steps alone.
            if (item != ContextItemIdentifier::cityList) return new QWidget(parent);
            return new RecordingScreen(steps, parent);
        },
        {}, center);
    split.selectItem = std::nullopt;
    // The parent has to be on view first: Qt sends a child no show event while its parent is
    // hidden, and "shown" would then be missing.
    split.show();
    split.showContent(ContextItemIdentifier::cityList, std::any(1));
    // The exact list also rules out a second handing over of the object after the showing.
    EXPECT_EQ(steps, (std::vector<std::string>{"object 1", "shown"}));

    steps.clear();
    // Switching to another screen hides the city screen. If it were still on view, the next call
    // would bring no new show event and the order could not be seen.
    split.showContent(ContextItemIdentifier::countryList, {});
    split.showContent(ContextItemIdentifier::cityList, std::any(2));
    EXPECT_EQ(steps, (std::vector<std::string>{"object 2", "shown"})) << "a kept screen shown again";
}

TEST_F(DetachedWindowTest, TheWindowIsTitledHalvaneAndItsMenuSitsOnTheTranslucentSidebar) {
    auto& split = openWindow(ContextItemIdentifier::countryList);
    QWidget* window = statusbar->detachedContainer();
    EXPECT_EQ(window->windowTitle(), "Halvane");
    auto* menu = split.sideViewController();
    ASSERT_NE(menu->background(), nullptr);
    EXPECT_TRUE(menu->background()->isVisible());
    // The background has to cover the whole menu, not just the rows, or the window's own colour
    // would show through bare in places.
    EXPECT_EQ(menu->background()->geometry(), menu->rect());
    // Below the rows: the sidebar colour at 0.7 over the window's (29, 30, 41).
    const QImage image = window->grab().toImage();
    // A point in the middle of the menu, 4 pixels above its bottom edge, turned into window
    // coordinates because the image is of the whole window.
    const QPoint below = menu->mapTo(window, QPoint(menu->width() / 2, menu->height() - 4));
    // The expected colour implies a sidebar colour near (42, 43, 54): for red, 0.7 * 42 + 0.3 * 29
    // = 38.1. The bare window is 9 away in each channel, well beyond the tolerance of 3, so a
    // background that was not painted fails here.
    EXPECT_TRUE(test::near(image.pixelColor(below), QColor(38, 39, 50), 3))
        << image.pixelColor(below).name().toStdString();
}

TEST_F(DetachedWindowTest, MenuRecordsEveryClickAndHeadersSelectNothing) {
    auto& split = openWindow(ContextItemIdentifier::countryList);
    auto* menu = split.sideViewController();
    auto* view = menu->outlineView();
    const auto* model = view->model();
    // The second top-level row is a section header: the rows under it are its children and it
    // stands for no item.
    const QModelIndex header = model->index(1, 0);
    EXPECT_EQ(model->index(0, 0).data().toString(), "Select Server");
    EXPECT_EQ(header.data().toString(), "Advanced Features");
    EXPECT_TRUE(menu->referFriend()->isHidden()) << "no application delegate to ask";

    // An index that is not laid out has an invalid rectangle, and a click at its centre would land
    // somewhere else.
    const QRect headerRect = view->visualRect(header);
    ASSERT_TRUE(headerRect.isValid());
    // The click goes to the viewport because item views take their mouse events there, and
    // visualRect() is in viewport coordinates.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, headerRect.center());
    ASSERT_EQ(clicks.size(), 1u);
    // A click on a header is still recorded, under the general source, as there is no item to
    // name.
    EXPECT_EQ(clicks[0], analytics::ObjectClickedSource::advancedContextItem);
    EXPECT_EQ(menu->selectedItem(), ContextItemIdentifier::countryList) << "the header is not selectable";

    // Row 1 below the header is its second child; row numbers start again under each parent.
    const QModelIndex smartRules = model->index(1, 0, header);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(smartRules).center());
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1], analytics::ObjectClickedSource::contextItemSmartRules);
    EXPECT_EQ(menu->selectedItem(), ContextItemIdentifier::smartRules);
    EXPECT_EQ(made.back(), ContextItemIdentifier::smartRules) << "the menu's choice reaches the right side";

    using analytics::ObjectClickedSource;
    // An absent item stands for a header. The city list shares the general source with it, being
    // no entry of the menu. Smart rules are left to the real click above.
    const std::pair<std::optional<ContextItemIdentifier>, ObjectClickedSource> mapping[] = {
        {ContextItemIdentifier::favorites, ObjectClickedSource::contextItemFavorites},
        {ContextItemIdentifier::countryList, ObjectClickedSource::contextItemAllServers},
        {ContextItemIdentifier::cityList, ObjectClickedSource::advancedContextItem},
        {ContextItemIdentifier::downloading, ObjectClickedSource::contextItemDownloading},
        {ContextItemIdentifier::streaming, ObjectClickedSource::contextItemStreaming},
        {ContextItemIdentifier::dedictatedIPs, ObjectClickedSource::dedicatedIPServers},
        {ContextItemIdentifier::privacySettings, ObjectClickedSource::contextItemConnectionFeatures},
        {std::nullopt, ObjectClickedSource::advancedContextItem},
    };
    for (const auto& [row, source] : mapping)
        EXPECT_EQ(ui::LeftMenueViewController::clickedObject(row), source);
}

}  // namespace
}  // namespace hv
