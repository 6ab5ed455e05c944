/*
 * Puts real widgets on an X display and judges them by their pixels and by real time. One test
 * takes a picture of the control gallery and counts pixels near the palette's colours; the other
 * drives a connection switch through its states while Qt's own timers run.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include <QTest>
#include "Gallery.h"
#include "support/qt/PixelProbe.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/Screenshot.h"
#include "ui/controls/ConnectionPowerView.h"
#include "ui/controls/ConnectionSwitch.h"
#include "ui/controls/Palette.h"

namespace hv {
namespace {

class ScreenshotTest : public test::XvfbTest {};

TEST_F(ScreenshotTest, GalleryOnARealDisplayShowsTheControlsInTheirColours) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    std::unique_ptr<QWidget> gallery(gallery::buildGallery());
    const QImage shot = test::screenshot(*gallery, "gallery", 800);
    ASSERT_FALSE(shot.isNull());
    std::printf("screenshot: %s\n", qPrintable(test::screenshotPath("gallery")));
    const int area = shot.width() * shot.height();
    // The counts are lower limits, so small layout changes pass. A bare window would meet the
    // background limit but fail the colour checks that follow.
    EXPECT_GT(test::countPixelsNear(shot, ui::Colors::windowBackground(), {}, 2), area / 3);
    EXPECT_GT(test::countPixelsNear(shot, ui::ConnectionPowerView::yellowColor(), {}, 6), 200) << "switch on";
    EXPECT_GT(test::countPixelsNear(shot, ui::ConnectionPowerView::blueColor(), {}, 6), 200) << "switch off";
    EXPECT_GT(test::countPixelsNear(shot, ui::Colors::accent(), {}, 2), 1000) << "yellow button";
}

// Real time on Qt's own animation timer: the loop runs while connecting and ends within one cycle after "on".
TEST_F(ScreenshotTest, RingLoopEndsOnTheRealAnimationTimer) {
    ui::ConnectionSwitch control(nullptr, QSize(150, 150));
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    control.setButtonState(ui::ConnectionButtonState::activity);
    QTest::qWait(500);
    EXPECT_TRUE(control.activityAnimation()->isAnimating);
    control.setButtonState(ui::ConnectionButtonState::on);
    // The animation may finish its current cycle after the state changes, so its end is waited for
    // and not expected at once. The icon then gets its own second to turn on.
    EXPECT_TRUE(test::processEventsUntil([&] { return !control.activityAnimation()->isAnimating; }, 2500));
    EXPECT_TRUE(test::processEventsUntil([&] { return control.powerIcon()->_isOn; }, 1000));
}

}  // namespace
}  // namespace hv
