/*
 * Draws the power symbol with two shape layers and moves it between an on look, an off look and a
 * dimmed one. The paths come from the host layer's frame, so they must be fitted again when it
 * changes. An animated change gives both shapes the same steps, and one group on the circle
 * reports the end; a finished group then sets _isOn and applies the look in full. The group's
 * callback holds a bare this, so this object must outlive the animations on its layers.
 */
#include "ui/controls/ConnectionPowerView.h"

#include "ui/controls/LayerAnimation.h"

namespace hv::ui {

QColor ConnectionPowerView::yellowColor() {
    return QColor::fromRgbF(247 / 255.f, 198 / 255.f, 5 / 255.f);
}

QColor ConnectionPowerView::blueColor() {
    return QColor::fromRgbF(127 / 255.f, 131 / 255.f, 181 / 255.f);
}

ConnectionPowerView::ConnectionPowerView(std::shared_ptr<Layer> layer) : layer_(std::move(layer)) {
    drawPowerSymbol();
}

void ConnectionPowerView::layoutPaths() {
    const double w = layer_->frame.width();
    const double h = layer_->frame.height();
    // With a 100 x 100 frame the padding is 25, so the circle's radius is 37.5. The arc runs a
    // full turn from 90 to 450 degrees, which puts both ends of the path at the top, where the bar
    // is.
    const double padding = w * paddingPercent / 100;
    circleLayer_->setArc({QPointF(w * 0.5, h * 0.5), (w - padding) * 0.5, 90, 450});
    // The bar takes 25 * 1.6 = 40 % of the height: at height 100 it runs from y = 56 to y = 96. y
    // counts upwards here, so it ends 4 units below the top edge.
    const double length = h * (paddingPercent * lineLengthPercent) / 100;
    topLineLayer_->setLine({QPointF(w * 0.5, h - length - 4), QPointF(w * 0.5, h - 4)});
}

void ConnectionPowerView::drawPowerSymbol() {
    // The fraction of the path left out at each end: 1 / (7 * 2.2 * 0.5) is about 0.13, so the
    // stroke runs from 0.13 to 0.87 and about 94 degrees stay open. A larger circleOpeningPercent
    // makes the gap narrower.
    const double opening = 1 / (circleOpeningPercent * 2.2 * 0.5);
    layoutPaths();
    circleLayer_->fillColor = Qt::transparent;
    circleLayer_->strokeColor = blueColor();
    circleLayer_->lineWidth = lineStrokePtSize;
    circleLayer_->roundCaps = true;
    circleLayer_->strokeStart = opening;
    circleLayer_->strokeEnd = 1 - opening;
    layer_->addSublayer(circleLayer_);

    topLineLayer_->fillColor = Qt::transparent;
    topLineLayer_->strokeColor = blueColor();
    topLineLayer_->lineWidth = lineStrokePtSize;
    topLineLayer_->roundCaps = true;
    topLineLayer_->strokeStart = 0;
    topLineLayer_->strokeEnd = 1;
    layer_->addSublayer(topLineLayer_);
}

// _isOn keeps its value here. Full opacity comes back through animateTo or applyLook, which both
// set it to 1.
void ConnectionPowerView::dim() {
    for (auto* shape : {circleLayer_.get(), topLineLayer_.get()}) {
        auto fade = LayerAnimation::basic("opacity", 0.6, animationDuration);
        shape->addAnimation(fade, "opacityDecreased");
        shape->opacity = 0.6;
    }
}

void ConnectionPowerView::animateTo(double scale, double lineWidth, const QColor& color,
                                    const QString& keyScale, const QString& keyWidth, const QString& keyColor,
                                    const QString& groupName) {
    const std::pair<QString, QVariant> steps[] = {
        {"transform.scale", scale}, {"lineWidth", lineWidth}, {"strokeColor", color}, {"opacity", 1.0}};
    const QString keys[] = {keyScale, keyWidth, keyColor, "opacityNormal"};
    std::vector<std::shared_ptr<LayerAnimation>> parts;
    for (int i = 0; i < 4; ++i) {
        std::shared_ptr<LayerAnimation> onCircle;
        // Both shapes get the step and also the target as their plain value. Just the circle's
        // steps go into the group, so one end is reported for each change rather than two.
        for (auto* shape : {circleLayer_.get(), topLineLayer_.get()}) {
            auto step = LayerAnimation::basic(steps[i].first, steps[i].second, animationDuration);
            shape->addAnimation(step, keys[i]);
            shape->setModelValue(steps[i].first, steps[i].second);
            if (!onCircle) onCircle = step;
        }
        parts.push_back(onCircle);
    }
    auto group = LayerAnimation::group(parts, animationDuration);
    group->animationName = groupName;
    group->delegate = [this](LayerAnimation& a, bool finished) { animationDidStop(a, finished); };
    circleLayer_->addAnimation(group, groupName);
}

void ConnectionPowerView::animateOn() {
    animateTo(blowScale, lineStrokeOnSize, yellowColor(), "animationScaleUp", "lineWidthUp", "strokeColorUp",
              "onStateAnimation");
}

void ConnectionPowerView::animateOff() {
    animateTo(1.0, lineStrokePtSize, blueColor(), "animationScaleNormal", "lineWidthNormal",
              "strokeColorNormal", "offStateAnimation");
}

void ConnectionPowerView::applyLook(double scale, double lineWidth, const QColor& color) {
    for (auto* shape : {circleLayer_.get(), topLineLayer_.get()}) {
        shape->scale = scale;
        shape->lineWidth = lineWidth;
        shape->strokeColor = color;
        shape->opacity = 1;
    }
    layer_->setNeedsDisplay();
}

void ConnectionPowerView::applyOnState() {
    applyLook(blowScale, lineStrokeOnSize, yellowColor());
}

void ConnectionPowerView::applyOffState() {
    applyLook(1.0, lineStrokePtSize, blueColor());
}

void ConnectionPowerView::animationDidStop(LayerAnimation& animation, bool finished) {
    // An interrupted change is ignored, so it cannot settle its look over a newer one.
    if (!finished) return;
    if (animation.animationName == "onStateAnimation") {
        _isOn = true;
        applyOnState();
    } else if (animation.animationName == "offStateAnimation") {
        _isOn = false;
        applyOffState();
    }
}

}  // namespace hv::ui
