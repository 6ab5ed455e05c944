// The "Dedicated IP changed" alert on the offscreen platform: its texts, where it is shown, and the popover's
// keep-open registration, which never outlives the sheet.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <set>

#include "shell/AppPorts.h"
#include "support/RecordingStatusbar.h"
#include "support/qt/QtTestApp.h"
#include "ui/dedicatedips/DIPIpChangedAlert.h"

namespace hv::ui {
namespace {

// Gives each test a recording status bar and a way to make a named window active. The cleanup sits
// in the destructor body, which runs before the members are destroyed, so statusbar_ still exists
// while leftover alerts close.
class DIPIpChangedAlertTest : public ::testing::Test {
  protected:
    DIPIpChangedAlertTest() { hv::test::qtApp(); }
    ~DIPIpChangedAlertTest() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
        QCoreApplication::processEvents();
    }

    // A window that becomes the application's active window, named as the popover is, or not.
    std::unique_ptr<QWidget> activeWindow(const char* name) {
        auto window = std::make_unique<QWidget>();
        // The object name is the only thing that sets the popover apart from other windows in
        // these tests.
        window->setObjectName(QLatin1String(name));
        window->resize(360, 480);
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        // Activation can arrive through the event loop, and the alert picks its parent from the
        // active window, so the window must be active before show is called.
        EXPECT_TRUE(
            hv::test::processEventsUntil([&] { return QApplication::activeWindow() == window.get(); }));
        return window;
    }

    // The returned function captures the fixture, so it must not be called after the test object
    // is gone.
    std::function<app::Statusbar*()> lookup() {
        return [this]() -> app::Statusbar* { return &statusbar_; };
    }

    hv::test::RecordingStatusbar statusbar_{true};
};

TEST_F(DIPIpChangedAlertTest, ShowsOnlyTheNewAddress) {
    auto* alert = new DIPIpChangedAlert({"192.0.2.10", "198.51.100.77"});
    EXPECT_EQ(alert->text(), "Dedicated IP changed");
    EXPECT_EQ(alert->informativeText(), "Your new IP is: 198.51.100.77");
    EXPECT_FALSE(alert->informativeText().contains("192.0.2.10"));
    // This alert is never shown, so it never closes and cannot delete itself.
    delete alert;
}

TEST_F(DIPIpChangedAlertTest, OnThePopoverItKeepsThePopoverOpenUntilTheSheetEnds) {
    auto popover = activeWindow("HVPopover");
    QPointer<DIPIpChangedAlert> alert = new DIPIpChangedAlert({"192.0.2.10", "198.51.100.77"});
    alert->show(lookup());
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->parentWidget(), popover.get()) << "a sheet of the key window";
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    // The entry's key is the alert's own address, so the same alert can withdraw it later.
    EXPECT_EQ(statusbar_.keepOpen, std::set<const void*>{alert.data()});

    alert->button(QMessageBox::Ok)->click();
    // Checked before any events run: the registration must end with the click, while the deletion
    // may follow on a later turn.
    EXPECT_TRUE(statusbar_.keepOpen.empty());
    EXPECT_TRUE(hv::test::processEventsUntil([&] { return alert.isNull(); }))
        << "it deletes itself when closed";
}

TEST_F(DIPIpChangedAlertTest, APopoverClosedUnderTheSheetLeavesNothingHeldOpen) {
    auto popover = activeWindow("HVPopover");
    QPointer<DIPIpChangedAlert> alert = new DIPIpChangedAlert({"192.0.2.10", "198.51.100.77"});
    alert->show(lookup());
    ASSERT_EQ(statusbar_.keepOpen.size(), 1u);
    // Destroying the window deletes the alert as its child, with no button pressed and no event
    // turn, so the registration has to be withdrawn on this path too.
    popover.reset();
    EXPECT_TRUE(alert.isNull());
    EXPECT_TRUE(statusbar_.keepOpen.empty());
}

TEST_F(DIPIpChangedAlertTest, ElsewhereItIsASheetThatHoldsNothingOpen) {
    auto window = activeWindow("HVDetachedWindow");
    QPointer<DIPIpChangedAlert> alert = new DIPIpChangedAlert({"192.0.2.10", "198.51.100.77"});
    alert->show(lookup());
    EXPECT_EQ(alert->parentWidget(), window.get());
    EXPECT_TRUE(statusbar_.keepOpen.empty());
}

TEST_F(DIPIpChangedAlertTest, WithoutAnActiveWindowItComesUpApplicationModalOnALaterTurn) {
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    QPointer<DIPIpChangedAlert> alert = new DIPIpChangedAlert({"192.0.2.10", "198.51.100.77"});
    alert->show(lookup());
    EXPECT_FALSE(alert->isVisible()) << "queued, not shown inside the caller";
    // The pointer is tested first because a QPointer becomes null if the alert is deleted while
    // events run.
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return alert && alert->isVisible(); }));
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(alert->parentWidget(), nullptr);
    // With no parent to delete it, this alert is still open here and is closed by the fixture's
    // destructor.
    EXPECT_TRUE(statusbar_.keepOpen.empty());
}

}  // namespace
}  // namespace hv::ui
