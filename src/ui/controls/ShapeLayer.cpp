/*
 * Draws a tree of layers with QPainter and lets running animations override the layers' stored
 * values. Rendering asks presentationValue() for each animatable property, which takes the newest
 * animation on that key path or else the model value. Each layer paints its glow, background,
 * border and own content, then its sublayers, inside one saved painter state. Repaint requests
 * climb to the root layer, whose callback reaches the widget. ShapeLayer adds a trimmed arc or
 * line as content and extends the key paths.
 */
#include "ui/controls/ShapeLayer.h"

#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "ui/controls/LayerAnimation.h"

namespace hv::ui {

Layer::~Layer() {
    // The owner is going away: nobody is told that these animations stop.
    for (auto& [key, animation] : animations_) {
        // Cleared before detach(), so that call finds no delegate to notify.
        animation->delegate = nullptr;
        animation->detach(false);
    }
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
    // Set before the move, which leaves the local pointer null. The layer must not be null.
    layer->superlayer_ = this;
    sublayers_.push_back(std::move(layer));
}

void Layer::removeAllSublayers() {
    // Sublayers are shared and may outlive this call elsewhere, so they must not keep pointing to
    // this parent.
    for (auto& layer : sublayers_) layer->superlayer_ = nullptr;
    sublayers_.clear();
}

void Layer::setNeedsDisplay() const {
    // Only the root's callback is used; one set on a sublayer is not called while it has a parent.
    // Without a callback the request does nothing.
    const Layer* root = this;
    while (root->superlayer_) root = root->superlayer_;
    if (root->displayCallback) root->displayCallback();
}

void Layer::addAnimation(std::shared_ptr<LayerAnimation> animation, const QString& key) {
    // An empty key replaces nothing, so several unnamed animations can run side by side.
    if (!key.isEmpty()) {
        auto old =
            std::find_if(animations_.begin(), animations_.end(), [&](auto& a) { return a.first == key; });
        if (old != animations_.end()) {
            // This reference keeps the animation alive after it leaves the list, until detach()
            // has run.
            auto replaced = old->second;
            animations_.erase(old);
            replaced->detach(false);
        }
    }
    // The starting value is read before the new animation joins the list; afterwards
    // presentationValue() would ask the new animation itself.
    for (auto& track : animation->tracks_) {
        if (track.fromCurrent && !track.values.empty())
            track.values.front() = presentationValue(track.keyPath);
    }
    animations_.emplace_back(key, animation);
    animation->attach(this);
}

void Layer::removeAllAnimations() {
    // The loop runs over a local list, so a change to animations_ during detach() cannot
    // invalidate it.
    auto running = std::move(animations_);
    animations_.clear();
    for (auto& [key, animation] : running) animation->detach(false);
    setNeedsDisplay();
}

// Returns null when nothing matches. The layer keeps ownership, so the pointer is good only while
// the animation is held. An empty key finds the oldest unnamed one.
LayerAnimation* Layer::animation(const QString& key) const {
    for (auto& [k, animation] : animations_) {
        if (k == key) return animation.get();
    }
    return nullptr;
}

void Layer::animationEnded(LayerAnimation* animation) {
    auto it = std::find_if(animations_.begin(), animations_.end(),
                           [&](auto& a) { return a.second.get() == animation; });
    // An animation that was already removed or replaced is ignored.
    if (it == animations_.end()) return;
    // Holds the animation through erase() and detach(), even if the list had the last reference.
    // Once it is gone, the layer shows its model value again unless another animation covers the
    // key path.
    auto keep = it->second;
    animations_.erase(it);
    keep->detach(true);
    setNeedsDisplay();
}

QVariant Layer::modelValue(const QString& keyPath) const {
    if (keyPath == "opacity") return opacity;
    if (keyPath == "transform.scale") return scale;
    if (keyPath == "transform.rotation") return rotation;
    // The position is the frame's centre, so setting it moves the frame and keeps its size.
    if (keyPath == "position") return frame.center();
    return {};
}

void Layer::setModelValue(const QString& keyPath, const QVariant& value) {
    if (keyPath == "opacity") opacity = value.toDouble();
    if (keyPath == "transform.scale") scale = value.toDouble();
    if (keyPath == "transform.rotation") rotation = value.toDouble();
    if (keyPath == "position") frame.moveCenter(value.toPointF());
}

QVariant Layer::presentationValue(const QString& keyPath) const {
    // Searched from the newest to the oldest, so a later animation hides an earlier one on the
    // same key path.
    for (auto it = animations_.rbegin(); it != animations_.rend(); ++it) {
        if (it->second->animates(keyPath)) return it->second->valueNow(keyPath);
    }
    // A virtual call, so a ShapeLayer's own key paths are found as well.
    return modelValue(keyPath);
}

double Layer::presentedDouble(const char* keyPath) const {
    return presentationValue(QString::fromLatin1(keyPath)).toDouble();
}

void Layer::renderTree(const Layer& root, QPainter& painter, double height) {
    painter.save();
    // Turns y upwards: with a height of 100, layer y = 30 lands on painter y = 70.
    painter.translate(0, height);
    painter.scale(1, -1);
    root.render(painter);
    painter.restore();
}

void Layer::render(QPainter& painter) const {
    painter.save();
    // Only the centre can be animated; the size stays that of the frame.
    const QRectF shown = animations_.empty() ? frame : [&] {
        QRectF moved = frame;
        moved.moveCenter(presentationValue("position").toPointF());
        return moved;
    }();
    painter.translate(shown.topLeft());
    // Multiplied with the parent's value: a layer at 0.5 inside a parent at 0.5 is drawn at 0.25.
    painter.setOpacity(painter.opacity() * presentedDouble("opacity"));
    const double s = presentedDouble("transform.scale");
    const double r = presentedDouble("transform.rotation");
    if (s != 1 || r != 0) {
        // Transforms act about the layer's centre; for a layer without a size that is its origin.
        const QPointF centre(shown.width() / 2, shown.height() / 2);
        painter.translate(centre);
        painter.rotate(r * 180 / M_PI);
        painter.scale(s, s);
        painter.translate(-centre);
    }
    if (shadowOpacity > 0 && shadowPath && shadowColor.alpha() > 0) {
        // A blurred filled circle: full colour inside, fading over the shadow radius.
        const QRectF bounds = shadowPath->boundingRect();
        // Only the path's bounding box counts, and half its width is the disc's radius. With a
        // width of 100 and a shadow radius of 20, inner is 50 and outer 70; a shadowReach of 60
        // cuts outer to 60 and the blur to 10.
        const double inner = bounds.width() / 2;
        const double outer =
            shadowReach ? std::min(inner + shadowRadius, *shadowReach) : inner + shadowRadius;
        const double blur = outer - inner;
        QColor c = shadowColor;
        c.setAlphaF(shadowColor.alphaF() * shadowOpacity);
        const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // Drawn once per look and reused: the glow is painted on every frame of an animation.
        if (!glowCache_ || glowCache_->inner != inner || glowCache_->outer != outer ||
            glowCache_->color != c || glowCache_->dpr != dpr) {
            // Sized in device pixels so the glow stays sharp on dense screens: an outer radius of
            // 70 at a ratio of 2 needs 280 pixels.
            const int side = int(std::ceil(2 * outer * dpr));
            QPixmap pixmap(side, side);
            pixmap.setDevicePixelRatio(dpr);
            pixmap.fill(Qt::transparent);
            QPainter glowPainter(&pixmap);
            glowPainter.setRenderHint(QPainter::Antialiasing);
            QRadialGradient glow(QPointF(outer, outer), outer);
            QColor clear = c;
            clear.setAlpha(0);
            glow.setColorAt(0, c);
            // The full colour ends half a blur inside the disc's edge: with inner 50 and outer 70
            // that is at 40, a fraction of 40 / 70, and it fades to clear at 70.
            glow.setColorAt(std::max(0.0, (inner - blur / 2) / outer), c);
            glow.setColorAt(1, clear);
            glowPainter.setPen(Qt::NoPen);
            glowPainter.setBrush(glow);
            glowPainter.drawEllipse(QPointF(outer, outer), outer, outer);
            glowPainter.end();
            glowCache_ = GlowCache{inner, outer, c, dpr, pixmap};
        }
        // The disc is symmetric, so the upside-down painter does not change how the pixmap looks.
        painter.drawPixmap(bounds.center() - QPointF(outer, outer), glowCache_->pixmap);
    }
    const QRectF bounds(QPointF(0, 0), shown.size());
    if (backgroundColor.alpha() > 0 || (borderWidth > 0 && borderColor.alpha() > 0)) {
        QPainterPath box;
        box.addRoundedRect(bounds, cornerRadius, cornerRadius);
        if (backgroundColor.alpha() > 0) painter.fillPath(box, backgroundColor);
        if (borderWidth > 0 && borderColor.alpha() > 0) {
            QPainterPath inside;
            const double half = borderWidth / 2;
            inside.addRoundedRect(bounds.adjusted(half, half, -half, -half),
                                  std::max(0.0, cornerRadius - half), std::max(0.0, cornerRadius - half));
            painter.strokePath(inside, QPen(borderColor, borderWidth));
        }
    }
    drawContent(painter);
    for (const auto& layer : sublayers_) layer->render(painter);
    painter.restore();
}

void Layer::drawContent(QPainter&) const {}

void ShapeLayer::setArc(const Arc& arc) {
    arc_ = arc;
    // A layer holds an arc or a line, not both; setting one drops the other. Neither setter asks
    // for a repaint.
    line_.reset();
}

void ShapeLayer::setLine(const Line& line) {
    line_ = line;
    arc_.reset();
}

QVariant ShapeLayer::modelValue(const QString& keyPath) const {
    if (keyPath == "strokeStart") return strokeStart;
    if (keyPath == "strokeEnd") return strokeEnd;
    if (keyPath == "lineWidth") return lineWidth;
    if (keyPath == "strokeColor") return strokeColor;
    return Layer::modelValue(keyPath);
}

void ShapeLayer::setModelValue(const QString& keyPath, const QVariant& value) {
    if (keyPath == "strokeStart") strokeStart = value.toDouble();
    if (keyPath == "strokeEnd") strokeEnd = value.toDouble();
    if (keyPath == "lineWidth") lineWidth = value.toDouble();
    if (keyPath == "strokeColor") strokeColor = value.value<QColor>();
    // The base class ignores the names handled above and takes care of the shared ones.
    Layer::setModelValue(keyPath, value);
}

QPainterPath ShapeLayer::trimmedPath(double start, double end) const {
    QPainterPath path;
    // An animation may overshoot, so the fractions are kept within the path.
    start = std::clamp(start, 0.0, 1.0);
    end = std::clamp(end, 0.0, 1.0);
    if (arc_) {
        const double sweep = arc_->endDegrees - arc_->startDegrees;
        // For an arc from 0 to 360 degrees, the fractions 0.25 to 0.5 give the angles 90 to 180.
        const double a0 = arc_->startDegrees + start * sweep;
        const double a1 = arc_->startDegrees + end * sweep;
        const QRectF box(arc_->centre.x() - arc_->radius, arc_->centre.y() - arc_->radius, 2 * arc_->radius,
                         2 * arc_->radius);
        // Qt's angles turn the other way round once y grows upwards.
        path.arcMoveTo(box, -a0);
        if (end > start) path.arcTo(box, -a0, -(a1 - a0));
    } else if (line_) {
        const QPointF d = line_->to - line_->from;
        // An end at or before the start leaves just this starting point, with nothing to stroke.
        path.moveTo(line_->from + start * d);
        if (end > start) path.lineTo(line_->from + end * d);
    }
    return path;
}

void ShapeLayer::drawContent(QPainter& painter) const {
    if (!arc_ && !line_) return;
    // The fill covers the whole path, whatever part the stroke shows.
    if (fillColor.alpha() > 0) painter.fillPath(trimmedPath(0, 1), fillColor);
    const double start = presentedDouble("strokeStart");
    const double end = presentedDouble("strokeEnd");
    const QColor stroke = presentationValue("strokeColor").value<QColor>();
    const double width = presentedDouble("lineWidth");
    // A zero width has to stop here, because Qt draws a pen of width 0 as a one-pixel line.
    if (end <= start || width <= 0 || stroke.alpha() == 0) return;
    painter.setRenderHint(QPainter::Antialiasing);
    // Round caps reach half the line width past each end, so a width of 4 adds 2 units there.
    painter.strokePath(trimmedPath(start, end), QPen(stroke, width, Qt::SolidLine,
                                                     roundCaps ? Qt::RoundCap : Qt::FlatCap, Qt::RoundJoin));
}

}  // namespace hv::ui
