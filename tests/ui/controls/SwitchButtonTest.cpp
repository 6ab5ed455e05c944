/*
 * Checks a switch's layer geometry, click handling and knob slide, then a spinner's rotation and a
 * queue that plays layer animations one after another. Assertions read layer properties, running
 * animations or rendered pixels. The tests step a shared animation clock by hand, so a state
 * halfway through an animation can be compared with worked-out numbers.
 */
#include "ui/controls/SwitchButton.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>

#include "support/qt/AnimationClock.h"
#include "support/qt/PixelProbe.h"
#include "support/qt/QtTestApp.h"
#include "ui/controls/ActivitySpinner.h"
#include "ui/controls/AnimationQueue.h"
#include "ui/controls/LayerAnimation.h"

namespace hv::ui {
namespace {

class SwitchButtonTest : public ::testing::Test {
  protected:
    // Qt widgets need an application object before the first one is built, so it is obtained ahead
    // of each test body.
    void SetUp() override { hv::test::qtApp(); }
    hv::test::AnimationClock& clock = hv::test::AnimationClock::shared();
};

TEST_F(SwitchButtonTest, TrackAndKnobGeometryOfA40By24Switch) {
    SwitchButton button;
    EXPECT_EQ(button.backgroundLayer().frame, QRectF(6, 6, 28, 12));
    EXPECT_EQ(button.backgroundLayer().cornerRadius, 6);
    EXPECT_EQ(button.knobLayer().frame.size(), QSizeF(8, 8));
    EXPECT_EQ(button.knobLayer().cornerRadius, 4);
    // The track spans x 6 to 34. An 8-point knob centred at 13 starts at 9, and one centred at 27
    // ends at 31, so it rests 3 points inside the track at either end.
    EXPECT_EQ(button.knobLayer().frame.center(), QPointF(13, 12));
    button.isAnimated = false;
    button.setIsOn(true);
    EXPECT_EQ(button.knobLayer().frame.center(), QPointF(27, 12));
    EXPECT_EQ(button.backgroundLayer().backgroundColor, button.tintOnColor());
}

TEST_F(SwitchButtonTest, ClicksToggleAndTellTheOwnerOnlyWhenEnabled) {
    SwitchButton button;
    int clicks = 0;
    QObject::connect(&button, &SwitchButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(20, 12));
    EXPECT_EQ(button.state, 1);
    EXPECT_EQ(clicks, 1);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(20, 12));
    EXPECT_EQ(button.state, 1);
    EXPECT_EQ(clicks, 1);
}

TEST_F(SwitchButtonTest, KnobSlidesWithEaseInOutAndRewritingTheSameValueAnimatesAgain) {
    SwitchButton button;
    button.setIsOn(true);
    ASSERT_NE(button.knobLayer().animation("knobMoveAnimation"), nullptr);
    // Ease-in-out is symmetric, so half the time gives half the way: (13 + 27) / 2 = 20 at 250 ms.
    // The next 300 ms run past the end, after which the knob must hold no animation.
    clock.advance(250);
    EXPECT_NEAR(button.knobLayer().presentationValue("position").toPointF().x(), 20, 0.5);
    clock.advance(300);
    EXPECT_EQ(button.knobLayer().animationCount(), 0u);
    button.setIsOn(true);
    EXPECT_NE(button.knobLayer().animation("knobMoveAnimation"), nullptr);

    // A new tint rebuilds the layers and animates the knob to where it already is.
    clock.advance(600);
    button.setTintOnColor(Qt::red);
    EXPECT_NE(button.knobLayer().animation("knobMoveAnimation"), nullptr);
    EXPECT_EQ(button.backgroundLayer().backgroundColor, QColor(Qt::red));
}

TEST_F(SwitchButtonTest, SpinnerTurnsClockwiseOnceEveryTwoSecondsWithItsGapAtTheBottom) {
    ActivitySpinner spinner;
    const QColor yellow = spinner.color;
    QImage still = hv::test::renderWidget(spinner, 1);
    EXPECT_GT(hv::test::countPixelsNear(still, yellow, QRectF(17, 0, 6, 5), 10), 0) << "top";
    EXPECT_EQ(hv::test::countPixelsNear(still, yellow, QRectF(17, 35, 6, 5), 10), 0) << "gap at the bottom";
    spinner.startAnimation();
    clock.advance(500);
    // A turn takes 2000 ms, so 500 ms is a quarter of it, pi / 2; clockwise is the negative
    // direction here.
    EXPECT_NEAR(spinner.cirlceLayer->presentationValue("transform.rotation").toDouble(), -M_PI / 2, 1e-9);
    // A quarter turn clockwise on screen brings the gap to the left.
    QImage turned = hv::test::renderWidget(spinner, 1);
    EXPECT_EQ(hv::test::countPixelsNear(turned, yellow, QRectF(0, 17, 5, 6), 10), 0);
    EXPECT_GT(hv::test::countPixelsNear(turned, yellow, QRectF(35, 17, 5, 6), 10), 0);
    clock.advance(1500);
    EXPECT_NEAR(spinner.cirlceLayer->presentationValue("transform.rotation").toDouble(), 0, 1e-9);
    spinner.cirlceLayer->removeAllAnimations();
    EXPECT_EQ(spinner.cirlceLayer->animationCount(), 0u);
}

TEST_F(SwitchButtonTest, AnimationQueuePlaysInOrderSkipsWhatCannotPlayAndFinishesOnce) {
    auto layer = std::make_shared<Layer>();
    AnimationQueue queue;
    // Each completion adds a different amount, so the final 11 proves that the first two ran once
    // each (1 + 10) and the dropped one, worth 100, did not.
    int finished = 0;
    queue.start([&] { ++finished; });
    EXPECT_EQ(finished, 1) << "an empty queue finishes at once";
    EXPECT_FALSE(queue.running());

    queue.add(LayerAnimation::basic("opacity", 0.5, 0.1), layer);
    queue.add(LayerAnimation::group({LayerAnimation::basic("opacity", 0.2, 0.1)}, 0.1),
              layer);                                                // no key path
    queue.add(LayerAnimation::basic("opacity", 0.3, 0.1), nullptr);  // no layer
    queue.add(LayerAnimation::basic("transform.scale", 2.0, 0.1), layer);
    queue.start([&] { finished += 10; });
    queue.start([&] { finished += 100; });  // dropped: already running
    EXPECT_TRUE(queue.running());
    // The first animation's end value is on the layer as soon as it starts, while the queued scale
    // has not touched the layer yet.
    EXPECT_DOUBLE_EQ(layer->opacity, 0.5);
    EXPECT_DOUBLE_EQ(layer->scale, 1);
    // 110 ms covers only the first 100 ms animation, so the scale can be 2 here only if the two
    // unplayable entries took no time.
    clock.advance(110);
    EXPECT_DOUBLE_EQ(layer->scale, 2);
    clock.advance(110);
    EXPECT_EQ(finished, 11);
    EXPECT_FALSE(queue.running());
}

}  // namespace
}  // namespace hv::ui
