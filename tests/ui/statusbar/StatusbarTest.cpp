// The status item's logic on the offscreen platform: the popover guards, keep-open requesters, the icon
// images, the settings window and the fallback where no tray host runs.
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "support/qt/QtTestApp.h"
#include "ui/controls/KeepOpenRequesterViewController.h"
#include "ui/statusbar/StatusIcon.h"
#include "ui/statusbar/StatusbarFixture.h"

namespace hv {
namespace {

using connection::StatusIconState;
using ui::Popover;
using ui::Statusbar;

class StatusbarTest : public test::StatusbarFixture {};

TEST_F(StatusbarTest, ActivationIsReportedWhenThePopoverOrAWindowComesBackAfterNone) {
    auto& bar = make();
    // What the desktop says when the focus leaves our windows or comes back to one of them.
    const auto desktop = [](Qt::ApplicationState state) { emit qGuiApp->applicationStateChanged(state); };
    desktop(Qt::ApplicationInactive);
    EXPECT_EQ(activations, 0);

    bar.setCanShowPopover(true);
    bar.showPopover();
    // Showing the popover counts as becoming active although the desktop last said inactive. The
    // activation and the settings window that follow add nothing.
    EXPECT_EQ(activations, 1) << "the popover came up";
    desktop(Qt::ApplicationActive);
    bar.showPreferences(0);
    EXPECT_EQ(activations, 1) << "already active";

    // Both the settings window and the popover have to go before the focus leaves, so that the
    // next activation starts from nothing.
    bar.preferencesWindowController()->close();
    bar.mainPopover().closePopover();
    desktop(Qt::ApplicationInactive);
    desktop(Qt::ApplicationActive);
    EXPECT_EQ(activations, 2) << "a window of ours came back";

    // The popover stays up while the focus goes elsewhere (it need not take it): still the same activation.
    desktop(Qt::ApplicationInactive);
    // The showing counts as the third activation. As the popover then stays up, the focus leaving
    // and coming back does not start a new one.
    bar.showPopover();
    EXPECT_EQ(activations, 3);
    desktop(Qt::ApplicationInactive);
    desktop(Qt::ApplicationActive);
    EXPECT_EQ(activations, 3);
    // Closed popover and inactive desktop together bring the state back to none, which is why the
    // next showing counts again.
    bar.mainPopover().closePopover();
    desktop(Qt::ApplicationInactive);
    bar.showPopover();
    EXPECT_EQ(activations, 4) << "shown again after it closed";
    bar.mainPopover().closePopover();
}

TEST_F(StatusbarTest, PopoverOpensOnlyWhenAllowedAndNotAlreadyShown) {
    auto& bar = make();
    EXPECT_FALSE(bar.statusButton()->isEnabled()) << "the button starts disabled";

    bar.showPopover();
    // Both ways to open are tried, and neither gets as far as making a main screen.
    bar.toggleAppWindow();
    EXPECT_FALSE(bar.mainPopover().isShown()) << "canShowPopover is false";
    EXPECT_EQ(mainContainersMade, 0);

    bar.setCanShowPopover(true);
    EXPECT_TRUE(bar.statusButton()->isEnabled());
    bar.showPopover();
    ASSERT_TRUE(bar.mainPopover().isShown());
    // Kept to show that a second showPopover() leaves the same content in place.
    QWidget* first = bar.mainPopover().contentViewController();
    bar.showPopover();
    EXPECT_EQ(mainContainersMade, 1) << "a shown popover is left as it is";
    EXPECT_EQ(bar.mainPopover().contentViewController(), first);

    // The button closes it, and the settings window with it; the next opening makes a new main screen.
    bar.showPreferences(1);
    // The settings window must be seen open before the press, or finding it hidden afterwards
    // would prove nothing.
    ASSERT_TRUE(bar.preferencesWindowController()->isVisible());
    bar.toggleAppWindow();
    EXPECT_FALSE(bar.mainPopover().isShown());
    EXPECT_EQ(bar.mainPopover().contentViewController(), nullptr) << "released when closed";
    EXPECT_FALSE(bar.preferencesWindowController()->isVisible());
    EXPECT_TRUE(bar.statusButton()->isEnabled()) << "re-enabled after the press";
    // The native window is checked after a round of events, so its release may be finished from
    // the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.mainPopover().windowHandle(), nullptr) << "closed, it keeps no native window nor its image";
    bar.toggleAppWindow();
    EXPECT_TRUE(bar.mainPopover().isShown());
    // The content was released at the close, so this opening had to call the maker a second time.
    EXPECT_EQ(mainContainersMade, 2);
    ASSERT_NE(bar.mainPopover().windowHandle(), nullptr);
    EXPECT_TRUE(bar.mainPopover().windowHandle()->isVisible()) << "made anew for the next showing";
    EXPECT_TRUE(bar.mainPopover().contentViewController()->isVisible());
}

TEST_F(StatusbarTest, NoMainScreenMeansNoPopover) {
    // The maker now returns null, as if there were no main screen to show.
    makeScreens = false;
    auto& bar = make();
    bar.setCanShowPopover(true);
    bar.showPopover();
    EXPECT_FALSE(bar.mainPopover().isShown());
    // isShown() is the popover's own account and isVisible() is Qt's. Checking both rules out an
    // empty frame left on the screen.
    EXPECT_FALSE(bar.mainPopover().isVisible());
}

TEST_F(StatusbarTest, ButtonWhileTheDetachedWindowIsOpenRestoresItInsteadOfOpeningThePopover) {
    auto& bar = make();
    // The popover is allowed, so its absence below is due to the open window and not to the guard.
    bar.setCanShowPopover(true);
    bar.showDetachedWindow(std::nullopt);
    ASSERT_TRUE(bar.isDetachedWindowOpen());
    bar.detachedContainer()->showMinimized();
    ASSERT_TRUE(bar.detachedContainer()->isMinimized());
    bar.toggleAppWindow();
    // The button does not act as a close switch for the detached window: a press brings it back
    // from minimised and leaves it open.
    ASSERT_TRUE(bar.isDetachedWindowOpen());
    EXPECT_FALSE(bar.detachedContainer()->isMinimized());
    EXPECT_FALSE(bar.mainPopover().isShown());
    bar.openClient();
    EXPECT_FALSE(bar.mainPopover().isShown()) << "openClient leaves an open detached window alone";
    EXPECT_TRUE(bar.isDetachedWindowOpen());

    // Without it, openClient shows the popover once: a shown popover keeps its main screen.
    bar.closeDetachedWindow();
    QCoreApplication::processEvents();
    ASSERT_FALSE(bar.isDetachedWindowOpen());
    // The count so far serves as the base, so only screens made by the two calls below matter. The
    // name hides the fixture's list of made items within this test.
    const int made = mainContainersMade;
    bar.openClient();
    ASSERT_TRUE(bar.mainPopover().isShown());
    bar.openClient();
    EXPECT_EQ(mainContainersMade, made + 1);
}

TEST_F(StatusbarTest, KeepOpenRequestersCountObjectsOnceAndLeaveOnTheMainQueue) {
    auto& bar = make();
    // Only the addresses of these two matter, as the identity of a requester; their values are
    // never read.
    int a = 0, b = 0;
    bar.addKeepOpenRequester(&a);
    bar.addKeepOpenRequester(&a);
    EXPECT_EQ(bar.keepOpenRequesterCount(), 1u);
    // One requester is enough to change the behaviour, and it goes back to transient only when the
    // last has left.
    EXPECT_EQ(bar.mainPopover().behavior(), Popover::Behavior::semitransient);
    bar.addKeepOpenRequester(&b);

    bar.removeKeepOpenRequester(&a);
    EXPECT_EQ(bar.keepOpenRequesterCount(), 2u) << "removal waits for the main queue";
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.keepOpenRequesterCount(), 1u);
    EXPECT_EQ(bar.mainPopover().behavior(), Popover::Behavior::semitransient) << "one is still registered";

    bar.removeKeepOpenRequester(&b);
    bar.removeKeepOpenRequester(&b);  // not registered any more: only recomputes
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.keepOpenRequesterCount(), 0u);
    EXPECT_EQ(bar.mainPopover().behavior(), Popover::Behavior::transient);

    // A screen on the keep-open base registers while on view.
    ui::KeepOpenRequesterViewController screen;
    screen.show();
    EXPECT_EQ(bar.keepOpenRequesterCount(), 1u);
    screen.hide();
    // Hiding takes the same delayed way out as removeKeepOpenRequester(), so the count drops only
    // after the events have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.keepOpenRequesterCount(), 0u);
}

TEST_F(StatusbarTest, KeepOpenOnceRefusesOneCloseOnly) {
    auto& bar = make();
    bar.setCanShowPopover(true);
    bar.showPopover();
    // The refusal uses up the flag: the first question is refused and resets it, and the second
    // one closes the popover.
    bar.keepOpenOnce = true;
    bar.mainPopover().performClose();
    EXPECT_TRUE(bar.mainPopover().isShown()) << "the first question is answered no";
    EXPECT_FALSE(bar.keepOpenOnce);
    bar.mainPopover().performClose();
    EXPECT_FALSE(bar.mainPopover().isShown());
}

TEST_F(StatusbarTest, IconFollowsTheStateAndAttentionSharesTheConnectedErrorImage) {
    auto& bar = make();
    const std::pair<StatusIconState, const char*> rows[] = {
        {StatusIconState::normal, "statusbar_icon_normal"},
        {StatusIconState::connected, "statusbar_icon_connected"},
        {StatusIconState::connectedError, "statusbar_icon_connected_error"},
        {StatusIconState::userAttentionNeeded, "statusbar_icon_connected_error"},
        {StatusIconState::error, "statusbar_icon_normal_error_black"},
    };
    // The normal image is in place before any state has been set.
    EXPECT_EQ(bar.statusButton()->imageName(), "statusbar_icon_normal");
    for (const auto& [state, image] : rows) {
        bar.setStatusIconState(state);
        EXPECT_EQ(bar.statusButton()->imageName(), image) << image;
        // The name alone would also match an image that is not there; loading it shows that the
        // resource exists, since a missing one gives a null image.
        EXPECT_FALSE(ui::statusIconImage(state).isNull()) << image << " is in the resources";
    }
}

TEST_F(StatusbarTest, SettingsWindowIsMadeOnceAndAskedForEachTab) {
    auto& bar = make();
    bar.showPreferences(1);
    auto* window = bar.preferencesWindowController();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Halvane VPN Settings"));
    bar.showPreferences(3);
    EXPECT_EQ(bar.preferencesWindowController(), window);
    EXPECT_EQ(settingsContentsMade, 1);
    // The first tab is in the list too, so the request that creates the window also reaches its
    // content.
    EXPECT_EQ(selectedTabs, (std::vector<int>{1, 3}))
        << "the content selects; the window passes the index on";
}

TEST_F(StatusbarTest, WithoutATrayHostTheUserIsToldOnceAndGetsAWindowToOpenThePopoverFrom) {
    auto& bar = make(Statusbar::ButtonKind::automatic);  // offscreen has no tray
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("No system tray"), std::string::npos);
    // The cast gives null if the automatic choice led to another kind of button.
    auto* window = dynamic_cast<ui::WindowStatusButton*>(bar.statusButton());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->window().isVisible());
    EXPECT_FALSE(window->button().isEnabled());

    // Needed before the click: Qt delivers no mouse press to a disabled button.
    bar.setCanShowPopover(true);
    QTest::mouseClick(&window->button(), Qt::LeftButton);
    ASSERT_TRUE(bar.mainPopover().isShown());
    const QRect anchor = window->anchor();
    // QRect::bottom() is the last row inside the rectangle, so one more is the first row below it:
    // a button from 0 with height 24 has its bottom at 23, and the popover starts at 24.
    EXPECT_EQ(bar.mainPopover().geometry().top(), anchor.bottom() + 1) << "under the button";
}

TEST_F(StatusbarTest, PopoverPlacementStaysOnTheScreen) {
    // The popover is centred on the icon, then kept on the screen. Icon at 700, 24 wide: 712 - 180
    // = 532. Near the right edge 1430 - 180 = 1250 would end at 1610, so it moves to 1440 - 360 =
    // 1080. At the bottom there is no room below, so the top is 876 - 520 = 356, and 112 - 180 =
    // -68 becomes 0.
    const QRect screen(0, 0, 1440, 900);
    const QSize size(360, 520);
    struct Row {
        const char* name;
        QRect anchor;
        QPoint topLeft;
    } rows[] = {
        {"under a top panel icon, centred", QRect(700, 0, 24, 24), QPoint(532, 24)},
        {"near the right edge, pulled in", QRect(1420, 0, 20, 24), QPoint(1080, 24)},
        {"bottom panel: above the icon", QRect(100, 876, 24, 24), QPoint(0, 356)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Popover::placement(row.anchor, size, screen).topLeft(), row.topLeft) << row.name;
}

}  // namespace
}  // namespace hv
