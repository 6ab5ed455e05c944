/*
 * Plays key-path tracks on a single 0 to 1 progress value supplied by QVariantAnimation. The
 * factories build the tracks, attach() ties the animation to a layer and starts it, and progress
 * changes ask that layer to redraw. valueNow() then maps the eased progress to a track's value. On
 * a natural finish the layer is told through animationEnded(), while detach() cuts the link, stops
 * the clock and reports to the delegate.
 */
#include "ui/controls/LayerAnimation.h"

#include <QColor>
#include <QPointF>
#include <algorithm>
#include <cmath>

#include "ui/controls/ShapeLayer.h"

namespace hv::ui {
namespace {

QVariant interpolate(const QVariant& a, const QVariant& b, double t) {
    // One colour or point operand is enough to choose that kind of blend; other values are treated
    // as numbers, so 10 to 30 at t = 0.25 gives 15.
    if (a.typeId() == QMetaType::QColor || b.typeId() == QMetaType::QColor) {
        const QColor x = a.value<QColor>(), y = b.value<QColor>();
        return QColor::fromRgbF(float(x.redF() + (y.redF() - x.redF()) * t),
                                float(x.greenF() + (y.greenF() - x.greenF()) * t),
                                float(x.blueF() + (y.blueF() - x.blueF()) * t),
                                float(x.alphaF() + (y.alphaF() - x.alphaF()) * t));
    }
    if (a.typeId() == QMetaType::QPointF || b.typeId() == QMetaType::QPointF) {
        const QPointF x = a.toPointF(), y = b.toPointF();
        return x + (y - x) * t;
    }
    const double x = a.toDouble(), y = b.toDouble();
    return x + (y - x) * t;
}

// Deleting later: an animation may be released from inside its own finished signal.
std::shared_ptr<LayerAnimation> adopt(LayerAnimation* animation) {
    return std::shared_ptr<LayerAnimation>(animation, [](LayerAnimation* a) { a->deleteLater(); });
}

}  // namespace

LayerAnimation::LayerAnimation(double seconds) {
    setStartValue(0.0);
    setEndValue(1.0);
    // Seconds become whole milliseconds, 0.25 giving 250, and negative input becomes 0 because Qt
    // does not accept a negative duration.
    setDuration(std::max(0, int(std::lround(seconds * 1000))));
    connect(this, &QVariantAnimation::valueChanged, this, [this] {
        if (layer_) layer_->setNeedsDisplay();
    });
    connect(this, &QAbstractAnimation::finished, this, [this] {
        if (layer_) layer_->animationEnded(this);
    });
}

std::shared_ptr<LayerAnimation> LayerAnimation::basic(const QString& keyPath, QVariant to, double seconds) {
    auto animation = basic(keyPath, QVariant(), std::move(to), seconds);
    // The start value is an invalid placeholder until it is filled from the layer. front() is
    // valid here because keyframes() adds exactly one track.
    animation->tracks_.front().fromCurrent = true;
    return animation;
}

std::shared_ptr<LayerAnimation> LayerAnimation::basic(const QString& keyPath, QVariant from, QVariant to,
                                                      double seconds) {
    return keyframes(keyPath, {0.0, 1.0}, {std::move(from), std::move(to)}, seconds);
}

std::shared_ptr<LayerAnimation> LayerAnimation::keyframes(const QString& keyPath,
                                                          std::vector<double> keyTimes,
                                                          std::vector<QVariant> values, double seconds) {
    auto animation = adopt(new LayerAnimation(seconds));
    animation->tracks_.push_back(Track{keyPath, std::move(keyTimes), std::move(values), false});
    return animation;
}

std::shared_ptr<LayerAnimation> LayerAnimation::group(
    const std::vector<std::shared_ptr<LayerAnimation>>& parts, double seconds) {
    auto animation = adopt(new LayerAnimation(seconds));
    animation->isGroup_ = true;
    for (const auto& part : parts) {
        // Tracks are copied without the parts' durations, easing or delegates. Key times therefore
        // count as fractions of the group's duration: 0.5 in a two-second group falls at one
        // second with linear easing.
        animation->tracks_.insert(animation->tracks_.end(), part->tracks_.begin(), part->tracks_.end());
    }
    return animation;
}

QEasingCurve LayerAnimation::easeInEaseOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

bool LayerAnimation::animates(const QString& keyPath) const {
    return std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& t) { return t.keyPath == keyPath; });
}

QVariant LayerAnimation::valueNow(const QString& keyPath) const {
    const double progress = currentValue().toDouble();
    for (const auto& track : tracks_) {
        if (track.keyPath != keyPath || track.values.empty()) continue;
        const auto& times = track.keyTimes;
        // Times and values are paired up to the shorter list. With no times at all the first value
        // is returned, and the n == 0 test protects times.front().
        const std::size_t n = std::min(times.size(), track.values.size());
        if (n == 0 || progress <= times.front()) return track.values.front();
        for (std::size_t i = 1; i < n; ++i) {
            // Progress is already past times[i - 1] here. With times 0, 0.5, 1 and values 0, 10,
            // 30, a progress of 0.75 stops at i = 2 with t = 0.5 and yields 20. Two equal key
            // times make a jump: the earlier value holds at that instant, the later one applies
            // just after.
            if (progress <= times[i]) {
                const double span = times[i] - times[i - 1];
                const double t = span > 0 ? (progress - times[i - 1]) / span : 1.0;
                return interpolate(track.values[i - 1], track.values[i], t);
            }
        }
        // Progress beyond the last key time, including overshoot from an easing curve, holds the
        // last paired value.
        return track.values[n - 1];
    }
    return {};
}

QVariant LayerAnimation::endValue(const QString& keyPath) const {
    for (const auto& track : tracks_) {
        if (track.keyPath == keyPath && !track.values.empty()) return track.values.back();
    }
    return {};
}

void LayerAnimation::attach(Layer* layer) {
    // The layer must be set before start(), which can emit value changes and, for a zero duration,
    // finish before it returns.
    layer_ = layer;
    start();
}

void LayerAnimation::detach(bool finished) {
    // Clearing the layer first means that signals raised by stop() no longer reach it. The
    // delegate runs last, when the animation is already stopped and detached.
    layer_ = nullptr;
    if (state() != QAbstractAnimation::Stopped) stop();
    if (delegate) {
        // The delegate may start further animations that replace this one; keep it alive meanwhile.
        auto call = delegate;
        call(*this, finished);
    }
}

}  // namespace hv::ui
