// The tray icon as a desktop panel sees it: our StatusNotifierWatcher on a private session bus, a private X
// server. The item registers, its icon follows the state, Activate opens the popover where the user clicked;
// then screenshots of the popover and the detached window.
#include <QCursor>
#include <QLabel>
#include <QTest>
#include <cstdio>

#include "TrayHarness.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/Screenshot.h"
#include "ui/main/MainScreens.h"
#include "ui/statusbar/StatusbarFixture.h"

namespace hv {
namespace {

using connection::StatusIconState;
using test::TrayHarness::Icon;

// Runs a real status bar against the harness's private bus and display and looks at it from the
// panel's side. Each test makes a bar, and the first two then find its item on the bus and talk to
// it through the harness: they read its icon or call Activate, and compare that with the bar's own
// state. The harness and the count of items are shared by the whole suite, while the bar and the
// service name belong to one test.
class TrayTest : public test::StatusbarFixture {
  protected:
    // The harness comes up before the application because Qt picks its display when the
    // application is constructed. If it can't start, no application is made and the reason is kept
    // for the skip message of each test.
    static void SetUpTestSuite() {
        QString whyNot;
        available = test::TrayHarness::start(&whyNot);
        reason = whyNot.toStdString();
        if (available) test::qtApp();
    }
    void SetUp() override {
        // The skip returns from here, so the base fixture's set-up does not run and neither does
        // the test body.
        if (!available) GTEST_SKIP() << reason;
        StatusbarFixture::SetUp();
    }
    ui::Statusbar& makeOnTray() {
        auto& bar = make(ui::Statusbar::ButtonKind::automatic);
        // The index counts the items made in this process so far: the first bar waits for item 0,
        // the next for item 1. A test that makes a bar without this method has to raise the count
        // itself.
        service = test::TrayHarness::waitForItem(itemsMade++);
        return bar;
    }
    // The icon after it changed from `previous` (or the current one when none is given).
    std::optional<Icon> iconAfter(const std::optional<Icon>& previous) {
        // On a timeout the last reading is returned, which may be empty or still equal to the
        // previous icon. A result alone therefore doesn't prove a change, and callers compare it
        // with the image they expect or count its pixels.
        std::optional<Icon> icon;
        test::processEventsUntil(
            [&] {
                icon = test::TrayHarness::itemIcon(service);
                return icon && (!previous || !(*icon == *previous));
            },
            3000);
        return icon;
    }

    static inline bool available = false;
    static inline std::string reason;
    static inline int itemsMade = 0;
    QString service;
};

TEST_F(TrayTest, ItemRegistersAndItsIconFollowsTheState) {
    auto& bar = makeOnTray();
    // The button kind was left to the bar to choose, so the type of the button shows which one it
    // took.
    ASSERT_NE(dynamic_cast<ui::TrayStatusButton*>(bar.statusButton()), nullptr)
        << "the watcher is a tray host";
    EXPECT_TRUE(said.empty()) << "nothing to tell the user when a tray runs";
    ASSERT_FALSE(service.isEmpty()) << "no item registered with the watcher";

    const auto normal = iconAfter(std::nullopt);
    ASSERT_TRUE(normal && normal->width > 0) << "no icon pixmap";
    bar.setStatusIconState(StatusIconState::connectedError);
    // Passing the icon seen before makes the wait skip readings of the old image, since the new
    // one reaches the watcher's side some time after the call.
    const auto connectedError = iconAfter(normal);
    ASSERT_TRUE(connectedError);
    EXPECT_GT(test::TrayHarness::pixelsNear(*connectedError, 245, 166, 35), 20) << "the amber shield";
    // The normal icon has no amber pixel at all, so the count above can only come from the changed
    // image.
    EXPECT_EQ(test::TrayHarness::pixelsNear(*normal, 245, 166, 35), 0);

    bar.setStatusIconState(StatusIconState::normal);
    EXPECT_EQ(iconAfter(connectedError), normal);
    bar.setStatusIconState(StatusIconState::userAttentionNeeded);
    // If the icon didn't change, the wait would end with the normal image and this comparison
    // would fail.
    EXPECT_EQ(iconAfter(normal), connectedError) << "attention shows the connected-error image";
    bar.setStatusIconState(StatusIconState::normal);
    EXPECT_EQ(iconAfter(connectedError), normal) << "the state found before comes back";
    bar.setStatusIconState(StatusIconState::connected);
    const auto connected = iconAfter(normal);
    ASSERT_TRUE(connected);
    EXPECT_GT(test::TrayHarness::pixelsNear(*connected, 62, 207, 110), 20) << "the green shield";
}

TEST_F(TrayTest, ActivateOpensThePopoverUnderTheClickOnlyWhenAllowed) {
    auto& bar = makeOnTray();
    ASSERT_FALSE(service.isEmpty());
    // A panel sends Activate with the click's place, where the pointer is.
    const QPoint click(900, 12);
    QCursor::setPos(click);
    test::processEventsUntil([&] { return QCursor::pos() == click; }, 1000);

    ASSERT_TRUE(test::TrayHarness::callItem(service, "Activate", {click.x(), click.y()}));
    // Nothing signals that a popover stayed closed, so the test gives a wrong one 300 ms to appear
    // before it looks.
    QTest::qWait(300);
    EXPECT_FALSE(bar.mainPopover().isShown()) << "canShowPopover is false";
    // The refused press must not even build the popover's content.
    EXPECT_EQ(mainContainersMade, 0);

    bar.setCanShowPopover(true);
    ASSERT_TRUE(test::TrayHarness::callItem(service, "Activate", {click.x(), click.y()}));
    ASSERT_TRUE(test::processEventsUntil([&] { return bar.mainPopover().isVisible(); }, 3000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar.mainPopover()));
    const QRect frame = bar.mainPopover().geometry();
    // The click is at y 12, so the frame has to start at 13.
    EXPECT_EQ(frame.top(), click.y() + 1) << "just under the click";
    // QRect rounds its centre down for an even width: a 360-pixel frame from x 720 ends at 1079
    // and has its centre at 899, one off a click at 900.
    EXPECT_LE(std::abs(frame.center().x() - click.x()), 1) << "centred on it";

    // The same call at the same place now has to close the popover, so Activate works as a toggle.
    ASSERT_TRUE(test::TrayHarness::callItem(service, "Activate", {click.x(), click.y()}));
    EXPECT_TRUE(test::processEventsUntil([&] { return !bar.mainPopover().isShown(); }, 3000))
        << "a second press closes it";
}

TEST_F(TrayTest, ScreenshotsOfThePopoverAndTheDetachedWindow) {
    // The application's own main screen in the popover.
    ui::ScreenContext context;
    ui::Statusbar::Options options;
    // The fixture's counting container is not used here, so the pictures show real content.
    options.makeMainContainer = [&](QWidget* parent) { return ui::makeMainContainer(context, parent); };
    options.defaults = &defaults;
    options.notifications = &notifications;
    options.button = ui::Statusbar::ButtonKind::tray;
    statusbar = std::make_unique<ui::Statusbar>(std::move(options));
    // This bar is made without makeOnTray, so the count is raised by hand to keep the index right
    // for a test that runs later in the same process.
    ++itemsMade;
    statusbar->setCanShowPopover(true);
    QCursor::setPos(QPoint(900, 12));
    statusbar->showPopover();
    ASSERT_TRUE(statusbar->mainPopover().isShown());
    const QImage popover = test::screenshot(statusbar->mainPopover(), "statusbar-popover", 400);
    ASSERT_FALSE(popover.isNull());
    std::printf("screenshot: %s\n", qPrintable(test::screenshotPath("statusbar-popover")));

    statusbar->showDetachedWindow(ui::ContextItemIdentifier::countryList);
    auto* window = statusbar->detachedContainer();
    ASSERT_NE(window, nullptr);
    QTest::qWait(600);
    const QImage detached = test::screenshot(*window, "statusbar-detached-window", 400);
    ASSERT_FALSE(detached.isNull());
    std::printf("screenshot: %s\n", qPrintable(test::screenshotPath("statusbar-detached-window")));
    EXPECT_EQ(detached.size(), QSize(1002, 540));
}

}  // namespace
}  // namespace hv
