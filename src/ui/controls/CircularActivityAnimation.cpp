/*
 * Draws a ring from four arcs, a blue pair for off and a yellow pair for on, and animates the
 * change between them. update() shows the ring for parentState or, for activity, starts a sweep.
 * From then on animationDidStop() drives a loop by step name: on sweep, hold, off sweep, hold, and
 * again, until a step ends while parentState matches it. The sweeps write their end values to the
 * layers at once and let the animations play over them. finishAnimation() keeps the power icon in
 * step, dimming it as a sweep starts and giving it its final look when the loop ends.
 */
#include "ui/controls/CircularActivityAnimation.h"

#include <cmath>

#include "ui/controls/ConnectionPowerView.h"
#include "ui/controls/LayerAnimation.h"

namespace hv::ui {
namespace {

// Key times are frames of a 29-frame sweep, written with four decimals.
std::vector<double> frames(std::initializer_list<int> numbers) {
    std::vector<double> times;
    // Frame 11 gives 11 / 29 = 0.37931, kept as 0.3793; frames 0 and 29 give exactly 0 and 1.
    for (int n : numbers) times.push_back(std::round(n / 29.0 * 10000) / 10000);
    return times;
}

std::vector<QVariant> variants(const std::vector<double>& values) {
    return {values.begin(), values.end()};
}

}  // namespace

QColor CircularActivityAnimation::yellowColor() {
    return ConnectionPowerView::yellowColor();
}

QColor CircularActivityAnimation::blueColor() {
    return ConnectionPowerView::blueColor();
}

CircularActivityAnimation::CircularActivityAnimation(std::shared_ptr<Layer> layer, QColor color)
    : color(std::move(color)), layer_(std::move(layer)) {
    setupLayers();
}

double CircularActivityAnimation::radius() const {
    // Leaves 5 free on each side for the stroke and part of the glow: a width of 100 gives a
    // radius of 45.
    return (layer_->frame.width() - 10) * 0.5;
}

QPointF CircularActivityAnimation::centre() const {
    return {layer_->frame.width() * 0.5, layer_->frame.height() * 0.5};
}

void CircularActivityAnimation::setupLayers() {
    struct Setup {
        ShapeLayer* layer;
        double from, to;
        QColor stroke;
        bool glow;
        double end;
    };
    // Each arc is a full circle of which only the part from strokeStart to strokeEnd is drawn.
    // Right and left begin at opposite points, so an end of 0.5 gives 90 to 270 degrees and -90 to
    // 90, which together close the blue ring. The yellow pair begins with an empty stretch.
    const Setup arcs[] = {
        {rightOffCircleLayer.get(), 90, 450, blueColor(), true, 0.5},
        {leftOffCircleLayer.get(), -90, 270, blueColor(), false, 0.5},
        {rightOnCircleLayer.get(), 90, 450, yellowColor(), true, 0},
        {leftOnCirlceLayer.get(), -90, 270, yellowColor(), false, 0},
    };
    // Same order as the table above, since both are read with one index; addSublayer() takes the
    // shared pointers.
    const std::shared_ptr<ShapeLayer>* owners[] = {&rightOffCircleLayer, &leftOffCircleLayer,
                                                   &rightOnCircleLayer, &leftOnCirlceLayer};
    for (int i = 0; i < 4; ++i) {
        const Setup& arc = arcs[i];
        arc.layer->setArc({centre(), radius(), arc.from, arc.to});
        arc.layer->fillColor = Qt::transparent;
        arc.layer->strokeColor = arc.stroke;
        arc.layer->lineWidth = 2;
        arc.layer->roundCaps = true;
        // Only the right arcs glow: their shadow path is the whole circle, so one per colour
        // serves the full ring.
        if (arc.glow) {
            arc.layer->shadowColor = arc.stroke;
            arc.layer->shadowRadius = glowRadius;
            arc.layer->shadowOpacity = 0.3;
        }
        arc.layer->strokeStart = 0;
        arc.layer->strokeEnd = arc.end;
        layer_->addSublayer(*owners[i]);
    }
}

// Refits the arcs to the layer's current frame without touching strokes or colours, so it can be
// used in the middle of a sweep. The angles must match those in setupLayers(), or the halves no
// longer meet.
void CircularActivityAnimation::layoutPaths() {
    for (auto* arc : {rightOffCircleLayer.get(), rightOnCircleLayer.get()})
        arc->setArc({centre(), radius(), 90, 450});
    for (auto* arc : {leftOffCircleLayer.get(), leftOnCirlceLayer.get()})
        arc->setArc({centre(), radius(), -90, 270});
    updateShadow();
}

void CircularActivityAnimation::setGlowReach(double reach) {
    rightOffCircleLayer->shadowReach = reach;
    rightOnCircleLayer->shadowReach = reach;
}

void CircularActivityAnimation::updateShadow() {
    QPainterPath circle;
    circle.addEllipse(centre(), radius(), radius());
    // One of the two glows has a path at a time. Activity takes the yellow one, as it is not off.
    if (parentState == ConnectionButtonState::off) {
        rightOffCircleLayer->shadowPath = circle;
        rightOnCircleLayer->shadowPath.reset();
    } else {
        rightOnCircleLayer->shadowPath = circle;
        rightOffCircleLayer->shadowPath.reset();
    }
    layer_->setNeedsDisplay();
}

void CircularActivityAnimation::setStrokes(ShapeLayer& layer, double start, double end) {
    layer.strokeStart = start;
    layer.strokeEnd = end;
}

void CircularActivityAnimation::showOnRing() {
    setStrokes(*rightOffCircleLayer, 0, 0);
    setStrokes(*leftOffCircleLayer, 0, 0);
    setStrokes(*rightOnCircleLayer, 0, 0.5);
    setStrokes(*leftOnCirlceLayer, 0, 0.5);
    layer_->setNeedsDisplay();
}

void CircularActivityAnimation::showOffRing() {
    setStrokes(*rightOffCircleLayer, 0, 0.5);
    setStrokes(*leftOffCircleLayer, 0, 0.5);
    setStrokes(*rightOnCircleLayer, 0, 0);
    setStrokes(*leftOnCirlceLayer, 0, 0);
    layer_->setNeedsDisplay();
}

void CircularActivityAnimation::playSweep(double seconds, const QString& stepName, const ArcSweep& rightOff,
                                          const ArcSweep& leftOff, const ArcSweep& rightOn,
                                          const ArcSweep& leftOn) {
    auto build = [&](ShapeLayer& layer, const ArcSweep& sweep) {
        auto start =
            LayerAnimation::keyframes("strokeStart", sweep.keyTimes, variants(sweep.startValues), seconds);
        // The layer gets its last key value now, so it stays there when the animation ends instead
        // of falling back.
        layer.strokeStart = sweep.startValues.back();
        auto end = LayerAnimation::keyframes("strokeEnd", sweep.keyTimes, variants(sweep.endValues), seconds);
        layer.strokeEnd = sweep.endValues.back();
        return std::make_pair(start, end);
    };
    auto [rightOffStart, rightOffEnd] = build(*rightOffCircleLayer, rightOff);
    auto rightOffGroup = LayerAnimation::group({rightOffStart, rightOffEnd}, seconds);
    auto [leftOffStart, leftOffEnd] = build(*leftOffCircleLayer, leftOff);
    auto leftOffGroup = LayerAnimation::group({leftOffStart, leftOffEnd}, seconds);
    auto [rightOnStart, rightOnEnd] = build(*rightOnCircleLayer, rightOn);
    auto rightOnGroup = LayerAnimation::group({rightOnStart, rightOnEnd}, seconds);
    auto [leftOnStart, leftOnEnd] = build(*leftOnCirlceLayer, leftOn);
    // Only this animation reports its stop, so a sweep moves the loop on once and not once per
    // arc. All of them last the same time, so its end stands for the whole sweep.
    leftOnEnd->delegate = [this](LayerAnimation& a, bool finished) { animationDidStop(a, finished); };
    leftOnEnd->animationName = stepName;

    rightOnCircleLayer->addAnimation(rightOnGroup, "rightOnAnimation");
    leftOnCirlceLayer->addAnimation(leftOnStart, "leftOnStartAnimation");
    leftOnCirlceLayer->addAnimation(leftOnEnd, "leftOnEndAnimation");
    rightOffCircleLayer->addAnimation(rightOffGroup, "rightOffAnimation");
    leftOffCircleLayer->addAnimation(leftOffGroup, "leftOffAnimation");
}

void CircularActivityAnimation::startOnAnimation() {
    // Set before finishAnimation(), which then dims the icon instead of playing its final on or
    // off animation.
    isAnimating = true;
    finishAnimation();
    setStrokes(*rightOffCircleLayer, 0, 0.5);
    setStrokes(*leftOffCircleLayer, 0, 0.5);
    setStrokes(*rightOnCircleLayer, 0, 0);
    setStrokes(*leftOnCirlceLayer, 0, 0);
    const auto rightOffTimes = frames({0, 11, 12, 13, 14, 15, 29});
    const auto rightOnTimes = frames({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 20, 29});
    const auto leftOnTimes = frames({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 20, 25, 29});
    // Each list of key times needs as many entries as its start and end values: 7, 3, 17 and 18
    // here, in the order right off, left off, right on, left on. Left off, for example, is empty
    // at frame 19, after 0.6552 * 0.4 = 0.262 s, when its start meets its end at 0.5. Both yellow
    // arcs finish at 0.5 to 1, the second halves of their circles, which again make a full ring.
    playSweep(0.4, "onAnimation",
              {rightOffTimes, {0, 0.32, 0.37, 0.4, 0.46, 0.5, 0.75}, {0.5, 0.5, 0.5, 0.5, 0.5, 0.49, 0.25}},
              {frames({0, 19, 29}), {0, 0.5, 0.5}, {0.5, 0.5, 0.5}},
              {rightOnTimes,
               {0, 0, 0, 0, 0, 0, 0.102, 0.204, 0.234, 0.274, 0.294, 0.314, 0.334, 0.354, 0.374, 0.494, 0.5},
               {0, 0.015, 0.062, 0.115, 0.1966, 0.2659, 0.323, 0.366, 0.396, 0.4, 0.4383, 0.4555, 0.4673,
                0.4758, 0.4844, 0.8, 1}},
              {leftOnTimes,
               {0, 0, 0, 0, 0, 0.024, 0.0395, 0.0512, 0.0628, 0.0746, 0.1415, 0.1749, 0.2159, 0.2568, 0.2978,
                0.4652, 0.5, 0.5},
               {0, 0, 0.013, 0.026, 0.0485, 0.078, 0.114, 0.158, 0.2081, 0.2592, 0.3615, 0.408, 0.448, 0.483,
                0.5374, 0.867, 0.9839, 1}});
    leftOnCirlceLayer->strokeEnd = 1;
}

void CircularActivityAnimation::startOffAnimation() {
    isAnimating = true;
    finishAnimation();
    setStrokes(*rightOffCircleLayer, 0, 0);
    setStrokes(*leftOffCircleLayer, 0, 0);
    // The on sweep left the yellow arcs at 0.5 to 1 and this sweep starts them at 0 to 0.5. The
    // two arcs trade halves, so the same full ring is covered.
    setStrokes(*rightOnCircleLayer, 0, 0.5);
    setStrokes(*leftOnCirlceLayer, 0, 0.5);
    // The blue ends grow from 0 to 0.5 while the yellow starts catch up with their ends. The left
    // yellow arc is empty first, after 0.8421 * 0.3 = 0.253 s.
    playSweep(0.3, "offStartAnimation", {{0, 1}, {0, 0}, {0, 0.5}}, {{0, 1}, {0, 0}, {0, 0.5}},
              {{0, 1}, {0, 0.5}, {0.5, 0.5}}, {{0, 0.8421, 1}, {0, 0.5, 0.5}, {0.5, 0.5, 0.5}});
}

void CircularActivityAnimation::playHold(double value, const QString& stepName, const QString& key) {
    rightOffCircleLayer->strokeStart = value;
    // A pause made as an animation: both key values are equal, so nothing moves for 0.5 s, and its
    // stop brings animationDidStop() to the next step.
    auto hold = LayerAnimation::keyframes("strokeStart", {0, 1}, {value, value}, 0.5);
    hold->delegate = [this](LayerAnimation& a, bool finished) { animationDidStop(a, finished); };
    hold->animationName = stepName;
    rightOffCircleLayer->strokeStart = 0;
    rightOffCircleLayer->addAnimation(hold, key);
}

void CircularActivityAnimation::startOnEndAnimation() {
    // 0.75 is where the on sweep leaves this arc's strokeStart, so the hold joins on without a
    // jump.
    playHold(0.75, "onEndAnimation", "rightOnEndAnimation");
}

void CircularActivityAnimation::startOffEndAnimation() {
    // The off sweep leaves the same strokeStart at 0.
    playHold(0, "offEndAnimation", "rightOffEndAnimation");
}

void CircularActivityAnimation::update() {
    // A running loop is not cut off: animationDidStop() reads the new parentState when the step
    // ends. If off arrives just as the on sweep starts, the ring settles after that sweep, a hold
    // and the off sweep: 0.4 + 0.5 + 0.3 = 1.2 s.
    if (isAnimating) return;
    switch (parentState) {
        case ConnectionButtonState::off:
            showOffRing();
            break;
        case ConnectionButtonState::on:
            showOnRing();
            break;
        case ConnectionButtonState::activity:
            startOnAnimation();
            break;
    }
    updateShadow();
    // The ring also works without a delegate or an icon; then only the arcs change.
    if (ConnectionPowerView* power = delegate ? delegate->powerIcon() : nullptr) {
        power->_isOn = parentState == ConnectionButtonState::on;
        if (parentState == ConnectionButtonState::on) {
            power->applyOnState();
        } else {
            power->applyOffState();
        }
    }
}

// Serves both ends of the loop. During activity with no sweep running, the icon is left as it is
// and only the glow is refreshed.
void CircularActivityAnimation::finishAnimation() {
    ConnectionPowerView* power = delegate ? delegate->powerIcon() : nullptr;
    if (isAnimating) {
        if (power) power->dim();
    } else if (power && parentState == ConnectionButtonState::off) {
        power->animateOff();
    } else if (power && parentState == ConnectionButtonState::on) {
        power->animateOn();
    }
    updateShadow();
}

void CircularActivityAnimation::animationDidStop(LayerAnimation& animation, bool finished) {
    const QString& name = animation.animationName;
    // An animation without a step name is not part of the loop.
    if (name.isEmpty()) return;
    // An animation that was cut short ends the loop whatever the state. A finished one goes on
    // until its step fits: both on steps can end at on, both off steps at off.
    if (finished) {
        if (name == "onAnimation" && parentState != ConnectionButtonState::on) return startOnEndAnimation();
        if (name == "onEndAnimation" && parentState != ConnectionButtonState::on) return startOffAnimation();
        if (name == "offStartAnimation" && parentState != ConnectionButtonState::off)
            return startOffEndAnimation();
        if (name == "offEndAnimation" && parentState != ConnectionButtonState::off) return startOnAnimation();
    }
    // Cleared before finishAnimation(), which would otherwise dim the icon again, and so that
    // update() reacts to new states.
    isAnimating = false;
    finishAnimation();
}

}  // namespace hv::ui
