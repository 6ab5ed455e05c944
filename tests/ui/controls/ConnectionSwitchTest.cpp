/*
 * Checks the connection switch from its state changes down to the layers it draws. A state set on
 * the switch goes to the delegate, then to the ring animation, then to the delegate again; the
 * ring decides when a running loop may end, and the power symbol settles after that. Animation
 * time is stepped by hand through a shared clock, so the tests can name the exact millisecond at
 * which a step or loop ends. Geometry, clicks and rendered colours are checked without stepping
 * it.
 */
#include "ui/controls/ConnectionSwitch.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>
#include <string>
#include <vector>

#include "support/qt/AnimationClock.h"
#include "support/qt/PixelProbe.h"
#include "support/qt/QtTestApp.h"
#include "ui/controls/LayerAnimation.h"

namespace hv::ui {
namespace {

using State = ConnectionButtonState;

const char* name(State s) {
    return s == State::off ? "off" : s == State::on ? "on" : "activity";
}

// Records each call with what the ring had been handed at that moment, so the order will → layout → did
// shows.
struct RecordingDelegate : ConnectionButtonDelegate {
    // Both callbacks dereference this, so it has to be set before the switch changes state with
    // the delegate attached.
    ConnectionSwitch* control = nullptr;
    std::vector<std::string> calls;
    void connectionButtonWillChangeState(State s) override {
        calls.push_back(std::string("will ") + name(s) +
                        " ring=" + name(control->activityAnimation()->parentState));
    }
    void connectionButtonDidChangeState(State s) override {
        calls.push_back(std::string("did ") + name(s) +
                        " ring=" + name(control->activityAnimation()->parentState));
    }
};

class ConnectionSwitchTest : public ::testing::Test {
  protected:
    void SetUp() override { hv::test::qtApp(); }
    hv::test::AnimationClock& clock = hv::test::AnimationClock::shared();
};

TEST_F(ConnectionSwitchTest, StateChangesTellTheDelegateAroundTheLayoutAndOnlyForRealChanges) {
    ConnectionSwitch control(nullptr, QSize(100, 100));
    RecordingDelegate delegate;
    delegate.control = &control;
    control.delegate = &delegate;

    // A new switch is already off, so this changes nothing: no delegate call, and previousState
    // keeps its value.
    control.setButtonState(State::off);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(control.previousState, State::off);

    control.setButtonState(State::activity);
    control.setButtonState(State::activity);
    control.setButtonState(State::on);
    EXPECT_EQ(delegate.calls,
              (std::vector<std::string>{"will activity ring=off", "did activity ring=activity",
                                        "will on ring=activity", "did on ring=on"}));
    EXPECT_EQ(control.previousState, State::activity);

    // activity counts as not on, yet setIsOn(false) still moves it to off. previousState therefore
    // goes from on to activity in these steps.
    control.setButtonState(State::activity);
    EXPECT_FALSE(control.isOn());
    control.setIsOn(false);
    EXPECT_EQ(control.buttonState(), State::off);
    EXPECT_EQ(control.previousState, State::activity);
    // setProperty finds the property by its text name, so renaming isOn would make this a dynamic
    // property and leave the state alone.
    control.setProperty("isOn", true);
    EXPECT_TRUE(control.isOn());
}

TEST_F(ConnectionSwitchTest, LayersAreCentredSquaresOfSeventyEightyAndEighteenPercent) {
    ConnectionSwitch control(nullptr, QSize(200, 100));
    // Sizes are shares of the shorter side, here 100, and each square is centred: 70 wide gives x
    // = (200 - 70) / 2 = 65 and y = (100 - 70) / 2 = 15.
    EXPECT_EQ(control.buttonLayer().frame, QRectF(65, 15, 70, 70));
    EXPECT_EQ(control.activityLayer().frame, QRectF(60, 10, 80, 80));
    EXPECT_EQ(control.powerIconLayer().frame, QRectF(91, 41, 18, 18));
    // Qt holds back the resize event of a hidden widget, so the switch is shown before it is
    // resized.
    control.show();
    control.resize(100, 300);
    EXPECT_EQ(control.buttonArea(), QRectF(15, 115, 70, 70));
}

// The clickable area is the square from (65, 15) to (135, 85). Point (66, 16) is about 48 from the
// centre, outside the circle of radius 35, but still counts; (62, 50) lies on the ring's layer and
// does not.
TEST_F(ConnectionSwitchTest, ClicksCountOnlyInsideTheButtonSquareOfAnEnabledSwitch) {
    ConnectionSwitch control(nullptr, QSize(200, 100));
    struct Row {
        const char* what;
        QPoint at;
        bool enabled;
        int clicks;
    } rows[] = {
        {"centre", {100, 50}, true, 1},
        {"corner of the square, outside the circle", {66, 16}, true, 1},
        {"on the outer ring", {62, 50}, true, 0},
        {"corner of the control", {2, 2}, true, 0},
        {"centre of a disabled switch", {100, 50}, false, 0},
    };
    for (const Row& row : rows) {
        control.setEnabled(row.enabled);
        int clicks = 0;
        auto c = QObject::connect(&control, &ConnectionSwitch::clicked, [&] { ++clicks; });
        QTest::mouseClick(&control, Qt::LeftButton, {}, row.at);
        // The lambda refers to this row's clicks counter, so it must be disconnected before the
        // counter goes out of scope.
        QObject::disconnect(c);
        EXPECT_EQ(clicks, row.clicks) << row.what;
    }
}

TEST_F(ConnectionSwitchTest, EnablingRelaysTheCurrentStateWithoutChangingIt) {
    ConnectionSwitch control;
    control.setButtonState(State::on);
    // The ring is put out of step by hand; setEnabled has to hand it the switch's own state again.
    control.activityAnimation()->parentState = State::off;
    control.setEnabled(false);
    EXPECT_EQ(control.activityAnimation()->parentState, State::on);
    EXPECT_EQ(control.buttonState(), State::on);
}

TEST_F(ConnectionSwitchTest, PowerSymbolGeometryOnA36PointLayer) {
    auto host = std::make_shared<Layer>();
    host->frame = QRectF(0, 0, 36, 36);
    ConnectionPowerView power(host);
    // Circle of radius 13.5 round (18, 18), open at the top; bar from y 17.6 to 32 at x 18 (y up).
    const QPainterPath circle = power.circleLayer()->trimmedPath(0, 1);
    EXPECT_NEAR(circle.boundingRect().center().x(), 18, 1e-6);
    // trimmedPath(0, 1) gives the whole circle, 2 × 13.5 = 27 wide. The gap comes from the stroke
    // range alone, about 0.13 to 0.87 of the path.
    EXPECT_NEAR(circle.boundingRect().width(), 27, 1e-3);
    const QPainterPath bar = power.topLineLayer()->trimmedPath(0, 1);
    EXPECT_EQ(bar.elementAt(0).x, 18);
    EXPECT_NEAR(bar.elementAt(0).y, 17.6, 1e-9);
    EXPECT_NEAR(bar.elementAt(1).y, 32, 1e-9);
    EXPECT_NEAR(power.circleLayer()->strokeStart, 1 / 7.7, 1e-9);
    EXPECT_NEAR(power.circleLayer()->strokeEnd, 1 - 1 / 7.7, 1e-9);
}

TEST_F(ConnectionSwitchTest, PowerLookSettlesOnlyWhenItsAnimationFinishesAndDimmingStays) {
    auto host = std::make_shared<Layer>();
    host->frame = QRectF(0, 0, 36, 36);
    ConnectionPowerView power(host);

    power.dim();
    clock.advance(500);
    EXPECT_DOUBLE_EQ(power.circleLayer()->opacity, 0.6);
    EXPECT_DOUBLE_EQ(power.topLineLayer()->presentationValue("opacity").toDouble(), 0.6);

    power.animateOn();
    clock.advance(100);
    // Cutting the animation short leaves _isOn false although the stroke is already yellow, so the
    // colour says nothing about whether the symbol has settled.
    power.circleLayer()->removeAllAnimations();  // interrupted
    EXPECT_FALSE(power._isOn);
    EXPECT_DOUBLE_EQ(power.circleLayer()->lineWidth, 2.86);
    EXPECT_EQ(power.circleLayer()->strokeColor, ConnectionPowerView::yellowColor());

    power.animateOff();
    clock.advance(400);
    EXPECT_FALSE(power._isOn);
    power.animateOn();
    // The animation lasts 300 ms: at 150 ms the symbol is not yet on, and at 350 ms it is.
    clock.advance(150);
    EXPECT_FALSE(power._isOn);
    clock.advance(200);
    EXPECT_TRUE(power._isOn);
    for (auto* shape : {power.circleLayer().get(), power.topLineLayer().get()}) {
        EXPECT_DOUBLE_EQ(shape->scale, 1.04);
        EXPECT_DOUBLE_EQ(shape->opacity, 1);
        EXPECT_EQ(shape->animationCount(), 0u);
    }
}

// The step the ring is in, read from the animations it runs.
QString currentStep(const CircularActivityAnimation& ring) {
    if (ring.rightOffCircleLayer->animation("rightOnEndAnimation")) return "onEndAnimation";
    if (ring.rightOffCircleLayer->animation("rightOffEndAnimation")) return "offEndAnimation";
    // onAnimation and offStartAnimation both run under this key, so the animation's own name tells
    // them apart.
    if (auto* sweep = ring.leftOnCirlceLayer->animation("leftOnEndAnimation")) return sweep->animationName;
    return {};
}

struct StrokeLook {
    double rightOff[2], leftOff[2], rightOn[2], leftOn[2];
};

// Reads the layers' stored stroke values, not the presentation values of a running animation, so
// it shows the look a finished loop leaves behind.
StrokeLook strokes(const CircularActivityAnimation& ring) {
    auto pair = [](const ShapeLayer& l, double(&out)[2]) {
        out[0] = l.strokeStart;
        out[1] = l.strokeEnd;
    };
    StrokeLook look{};
    pair(*ring.rightOffCircleLayer, look.rightOff);
    pair(*ring.leftOffCircleLayer, look.leftOff);
    pair(*ring.rightOnCircleLayer, look.rightOn);
    pair(*ring.leftOnCirlceLayer, look.leftOn);
    return look;
}

// One round of the loop is onAnimation 0 to 400 ms, onEndAnimation to 900, offStartAnimation to
// 1200 and offEndAnimation to 1700, then onAnimation again. A change to on lets the loop stop
// after either of the two on steps, a change to off after either of the two off steps. So on at
// 1000 ms has to wait through both off steps and the next onAnimation, ending at 1700 + 400 =
// 2100.
TEST_F(ConnectionSwitchTest, ConnectingLoopEndsAfterTheStepThatReachesTheNewState) {
    const StrokeLook yellowCircle{{0.75, 0.25}, {0.5, 0.5}, {0.5, 1}, {0.5, 1}};
    // Ending after the hold differs from yellowCircle only in where the right off stroke starts, 0
    // instead of 0.75.
    const StrokeLook yellowAfterHold{{0, 0.25}, {0.5, 0.5}, {0.5, 1}, {0.5, 1}};
    const StrokeLook blueCircle{{0, 0.5}, {0, 0.5}, {0.5, 0.5}, {0.5, 0.5}};
    struct Row {
        const char* what;
        // Compared with t for equality, so it must be a multiple of 10 and come before the loop
        // ends.
        int changeAtMs;
        State to;
        std::vector<QString> steps;
        int endsAtMs;
        StrokeLook finalLook;
    } rows[] = {
        {"on during onAnimation", 200, State::on, {"onAnimation"}, 400, yellowCircle},
        {"on during offStartAnimation",
         1000,
         State::on,
         {"onAnimation", "onEndAnimation", "offStartAnimation", "offEndAnimation", "onAnimation"},
         2100,
         yellowCircle},
        {"on during offEndAnimation",
         1300,
         State::on,
         {"onAnimation", "onEndAnimation", "offStartAnimation", "offEndAnimation", "onAnimation"},
         2100,
         yellowCircle},
        {"off during onAnimation",
         200,
         State::off,
         {"onAnimation", "onEndAnimation", "offStartAnimation"},
         1200,
         blueCircle},
        {"on during onEndAnimation", 600, State::on, {"onAnimation", "onEndAnimation"}, 900, yellowAfterHold},
        {"off during offEndAnimation",
         1300,
         State::off,
         {"onAnimation", "onEndAnimation", "offStartAnimation", "offEndAnimation"},
         1700,
         {{0, 0.5}, {0, 0.5}, {0.5, 0.5}, {0.5, 0.5}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ConnectionSwitch control;
        auto& ring = *control.activityAnimation();
        control.setButtonState(State::activity);
        std::vector<QString> steps;
        int endedAt = -1;
        for (int t = 0; t <= 3000 && endedAt < 0; t += 10) {
            if (t == row.changeAtMs) {
                control.setButtonState(row.to);
                // A running loop is never disturbed by a new state.
                EXPECT_TRUE(ring.isAnimating);
            }
            const QString step = currentStep(ring);
            // A step is noted once, when it differs from the last one noted, so onAnimation
            // appears twice only if other steps came between.
            if (!step.isEmpty() && (steps.empty() || steps.back() != step)) steps.push_back(step);
            // Read before the clock moves on, so t is the time elapsed so far. If the ring is
            // still running after 3000 ms, endedAt stays -1 and the comparison fails.
            if (!ring.isAnimating) endedAt = t;
            clock.advance(10);
        }
        EXPECT_EQ(steps, row.steps);
        EXPECT_EQ(endedAt, row.endsAtMs);
        const StrokeLook got = strokes(ring);
        // Built-in arrays would be compared by address, so the values are copied into vectors.
        EXPECT_EQ(std::vector<double>(std::begin(got.rightOff), std::end(got.rightOff)),
                  std::vector<double>(std::begin(row.finalLook.rightOff), std::end(row.finalLook.rightOff)));
        EXPECT_EQ(std::vector<double>(std::begin(got.leftOff), std::end(got.leftOff)),
                  std::vector<double>(std::begin(row.finalLook.leftOff), std::end(row.finalLook.leftOff)));
        EXPECT_EQ(std::vector<double>(std::begin(got.rightOn), std::end(got.rightOn)),
                  std::vector<double>(std::begin(row.finalLook.rightOn), std::end(row.finalLook.rightOn)));
        EXPECT_EQ(std::vector<double>(std::begin(got.leftOn), std::end(got.leftOn)),
                  std::vector<double>(std::begin(row.finalLook.leftOn), std::end(row.finalLook.leftOn)));
        // The glow follows the final state and the power symbol settles 0.3 s after the loop.
        EXPECT_EQ(ring.rightOnCircleLayer->shadowPath.has_value(), row.to == State::on);
        EXPECT_EQ(ring.rightOffCircleLayer->shadowPath.has_value(), row.to == State::off);
        clock.advance(400);
        EXPECT_EQ(control.powerIcon()->_isOn, row.to == State::on);
    }
}

// Going straight between off and on runs no loop, and the symbol settles without the clock moving.
// Visible halves end at 0.5 and hidden ones at 0, which are not the stroke values a finished loop
// leaves.
TEST_F(ConnectionSwitchTest, SettledStatesShowWholeCirclesAtOnce) {
    ConnectionSwitch control;
    auto& ring = *control.activityAnimation();
    control.setButtonState(State::on);
    EXPECT_FALSE(ring.isAnimating);
    EXPECT_TRUE(control.powerIcon()->_isOn);
    EXPECT_EQ(control.powerIcon()->circleLayer()->strokeColor, ConnectionPowerView::yellowColor());
    EXPECT_EQ(ring.rightOnCircleLayer->strokeEnd, 0.5);
    EXPECT_EQ(ring.rightOffCircleLayer->strokeEnd, 0);
    control.setButtonState(State::off);
    EXPECT_FALSE(control.powerIcon()->_isOn);
    EXPECT_EQ(ring.leftOffCircleLayer->strokeEnd, 0.5);
    EXPECT_EQ(ring.leftOnCirlceLayer->strokeEnd, 0);
}

TEST_F(ConnectionSwitchTest, PowerSymbolIsBlueWhenOffAndYellowWhenOnAtBothPixelRatios) {
    for (double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        ConnectionSwitch control(nullptr, QSize(200, 200));
        // The symbol's layer is 18 percent of 200 = 36 wide and starts at (200 - 36) / 2 = 82.
        const QRectF symbol(82, 82, 36, 36);
        QImage off = hv::test::renderWidget(control, dpr);
        // The pixel count grows with the square of the ratio, so the threshold is 10 at ratio 1
        // and 40 at ratio 2.
        EXPECT_GT(hv::test::countPixelsNear(off, ConnectionPowerView::blueColor(), symbol, 6),
                  10 * dpr * dpr);
        EXPECT_EQ(hv::test::countPixelsNear(off, ConnectionPowerView::yellowColor(), symbol, 6), 0);
        control.setButtonState(State::on);
        QImage on = hv::test::renderWidget(control, dpr);
        EXPECT_GT(hv::test::countPixelsNear(on, ConnectionPowerView::yellowColor(), symbol, 6),
                  10 * dpr * dpr);
        EXPECT_EQ(hv::test::countPixelsNear(on, ConnectionPowerView::blueColor(), symbol, 6), 0);
        // The whole ring is drawn: its top, left, bottom and right show the state's colour.
        for (QPointF p : {QPointF(100, 25), QPointF(25, 100), QPointF(100, 175), QPointF(175, 100)}) {
            // Each point is 75 from the centre, between the button square's half side of 70 and
            // the ring layer's 80; the 6 by 6 box allows for the stroke's exact place.
            EXPECT_GT(hv::test::countPixelsNear(on, ConnectionPowerView::yellowColor(),
                                                QRectF(p - QPointF(3, 3), QSizeF(6, 6)), 8),
                      0)
                << p.x() << "," << p.y();
        }
    }
}

}  // namespace
}  // namespace hv::ui
