// The quit question on the application's windows (offscreen) and the feedback window of the menu item.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <set>

#include "app/qt/DisconnectQuitAlert.h"
#include "app/qt/FeedbackWindowOpener.h"
#include "foundation/Settings.h"
#include "platform/UserDefaults.h"
#include "platform/qt/QtMainQueue.h"
#include "support/RecordingStatusbar.h"
#include "support/TempDir.h"
#include "support/qt/QtTestApp.h"

namespace hv::app {
namespace {

// Exercises the quit question with real widgets: window() puts up windows under the names the
// alert looks for, ask() shows the alert, and the answers land in a vector. The recording status
// bar shows whether the popover is being held open, which must last exactly as long as the
// question. Tests answer by mouse, by Escape or by destroying the window underneath. A separate
// test at the end covers the life cycle of the feedback window.
class QuitAlertTest : public ::testing::Test {
  protected:
    void SetUp() override { hv::test::qtApp(); }
    void TearDown() override {
        // Deleting one window may destroy others in the list. The QPointers turn null then, and
        // deleting null does nothing. Widgets with a parent are left out because they go with it.
        std::vector<QPointer<QWidget>> windows;
        for (auto* w : QApplication::topLevelWidgets())
            if (!w->parentWidget()) windows.emplace_back(w);
        for (auto& w : windows) delete w.data();
    }

    // The caller doesn't own the window in the usual sense: TearDown deletes whatever is still
    // there.
    QWidget* window(const char* name) {
        auto* w = new QWidget;
        w->setObjectName(name);
        w->resize(360, 480);
        w->show();
        return w;
    }

    hv::test::RecordingStatusbar statusbar{true};
    std::vector<int> answers;
    DisconnectQuitAlert* ask() {
        // Answers are appended, not overwritten, so a question answered twice would show up as two
        // entries.
        auto* alert = new DisconnectQuitAlert([this](int r) { answers.push_back(r); },
                                              [this]() -> Statusbar* { return &statusbar; });
        alert->show();
        return alert;
    }
};

TEST_F(QuitAlertTest, TheSheetGoesOnThePopoverFirstAndKeepsItOpenUntilAnswered) {
    struct Row {
        const char* name;
        std::vector<const char*> windows;
        const char* expectedParent;
        bool keepsOpen;
        bool disconnect;
    };
    const Row rows[] = {
        {"popover and detached window: the popover",
         {"HVDetachedWindow", "HVPopover"},
         "HVPopover",
         true,
         true},
        {"only the detached window: no keep-open", {"HVDetachedWindow"}, "HVDetachedWindow", false, false},
        {"popover alone, Cancel", {"HVPopover"}, "HVPopover", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // In the first row the detached window is created before the popover and still loses to
        // it, so the choice goes by name and not by age.
        for (const char* name : row.windows) window(name);
        answers.clear();
        auto* alert = ask();
        QPointer<QMessageBox> sheet = alert->sheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->parentWidget()->objectName(), row.expectedParent);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->icon(), QMessageBox::Warning);
        EXPECT_EQ(sheet->text(), "VPN Connection active");
        EXPECT_EQ(sheet->informativeText(),
                  "You are still connected to a VPN server. Do you want to disconnect and quit?");
        EXPECT_EQ(alert->disconnectButton()->text(), "Disconnect && Quit");  // shown as one "&"
        EXPECT_EQ(alert->cancelButton()->text(), "Cancel");
        EXPECT_EQ(statusbar.keepOpen.size(), row.keepsOpen ? 1u : 0u);
        EXPECT_TRUE(answers.empty());  // show() returns before the answer

        QTest::mouseClick(row.disconnect ? alert->disconnectButton() : alert->cancelButton(), Qt::LeftButton);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0],
                  row.disconnect ? QuitAlertPresenter::disconnectAndQuit : QuitAlertPresenter::cancel);
        EXPECT_TRUE(statusbar.keepOpen.empty());
        // The sheet is not necessarily gone when the click returns; its deletion may need the
        // event loop.
        EXPECT_TRUE(hv::test::processEventsUntil([&] { return !sheet; }));
        // Called by hand between rows, because GoogleTest only calls it after the whole test.
        // Otherwise the popover of the first row would still be there in the second, which expects
        // the detached window as parent.
        TearDown();
    }
}

TEST_F(QuitAlertTest, WithoutAWindowNothingIsAskedAndQuittingGoesOnLater) {
    ask();
    // With no window to ask on, the answer still comes from the event loop and not from inside
    // show(), so callers can rely on one order in both cases.
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<int>{QuitAlertPresenter::disconnectAndQuit});
    EXPECT_TRUE(statusbar.keepOpen.empty());
}

TEST_F(QuitAlertTest, EscapeAndAWindowClosedUnderTheSheetBothCancel) {
    window("HVDetachedWindow");
    auto* alert = ask();
    QTest::keyClick(alert->sheet(), Qt::Key_Escape);
    EXPECT_EQ(answers, std::vector<int>{QuitAlertPresenter::cancel});

    answers.clear();
    // The detached window from above is still open, but the popover takes precedence, which the
    // one keepOpen entry confirms.
    auto* popover = window("HVPopover");
    ask();
    ASSERT_EQ(statusbar.keepOpen.size(), 1u);
    // The sheet is a child of the popover and dies with it. That has to count as Cancel, or the
    // quit would wait for an answer forever and the popover's hold would never be released.
    delete popover;
    EXPECT_EQ(answers, std::vector<int>{QuitAlertPresenter::cancel});
    EXPECT_TRUE(statusbar.keepOpen.empty());
}

TEST(FeedbackWindowOpenerTest, OneWindowAtATimeAndANewOneAfterClosing) {
    hv::test::qtApp();
    // Never deleted, so the queue outlives the test's local objects and anything they may still
    // have posted to it.
    static QtMainQueue* const queue = new QtMainQueue;
    MainQueue::install(queue);
    // One hour, 60 * 60 * 1000 = 3,600,000 ms. The value is static, so it also holds for feedback
    // windows opened later in the same process.
    ui::FeedbackWindowController::startDelayMs = 60 * 60 * 1000;  // no collection in this test
    hv::test::TempDir dir;
    UserDefaults defaults{dir / "preferences.json"};
    NotificationCenter center;
    Settings settings{defaults, center, Clock::system()};
    int closed = 0;
    auto host = std::make_shared<ui::FeedbackHost>();
    host->feedbackWindowClosed = [&] { ++closed; };
    FeedbackWindowOpener opener(settings, host);

    opener.show();
    QPointer<ui::FeedbackWindowController> first = opener.window();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), "Halvane VPN Feedback");
    opener.show();
    // A second show() must return to the open window, not create another.
    EXPECT_EQ(opener.window(), first.data());

    first->close();
    EXPECT_EQ(closed, 1);
    // The opener forgets the window as soon as it closes, while the object itself goes later in
    // the event loop. A new window can therefore be opened without waiting for the old one.
    EXPECT_FALSE(opener.window());
    EXPECT_TRUE(hv::test::processEventsUntil([&] { return !first; }));
    opener.show();
    ASSERT_TRUE(opener.window());
    EXPECT_TRUE(opener.window()->isVisible());
    opener.window()->close();
    // Lets the second window's deferred deletion run while the opener, the settings and the queue
    // still exist.
    hv::test::processEventsUntil([] { return false; }, 50);
    MainQueue::install(nullptr);
}

}  // namespace
}  // namespace hv::app
