#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace hv::ui {

class LayerAnimation;

// A retained drawing node in the manner of a compositor layer: model values that the controls set, animations
// that override them while they run, and sublayers drawn above it. Paths are in the layer's own coordinates
// with y growing upwards; scale and opacity apply to the layer and its sublayers about the layer's origin.
// Animated key paths: "strokeStart", "strokeEnd", "lineWidth", "strokeColor", "opacity", "transform.scale",
// "transform.rotation" (radians), "position".
class Layer {
  public:
    virtual ~Layer();

    QRectF frame;
    QColor backgroundColor = Qt::transparent;
    QColor borderColor = Qt::transparent;
    double borderWidth = 0;
    double cornerRadius = 0;
    double opacity = 1;
    double scale = 1;
    double rotation = 0;  // radians, counter-clockwise in layer coordinates
    // A soft disc behind the layer: the shadow path filled with the colour and blurred by the radius.
    QColor shadowColor = Qt::black;
    double shadowOpacity = 0;
    double shadowRadius = 3;
    std::optional<QPainterPath> shadowPath;
    // How far from the shadow's centre it may reach: a widget clips what it paints to its own rectangle, so a
    // glow wider than the widget fades out before that edge instead of being cut off square.
    std::optional<double> shadowReach;

    void addSublayer(std::shared_ptr<Layer> layer);
    // The widget that shows the tree sets this on the root layer; a running animation calls it on each frame.
    std::function<void()> displayCallback;
    void setNeedsDisplay() const;
    void removeAllSublayers();
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }

    // Adds a running animation under a key; an animation already under that key is removed (it stops
    // unfinished).
    void addAnimation(std::shared_ptr<LayerAnimation> animation, const QString& key = {});
    void removeAllAnimations();
    LayerAnimation* animation(const QString& key) const;
    std::size_t animationCount() const { return animations_.size(); }

    // Model value of an animatable key path, and the value shown now (the last running animation that
    // animates that key path wins).
    virtual QVariant modelValue(const QString& keyPath) const;
    virtual void setModelValue(const QString& keyPath, const QVariant& value);
    QVariant presentationValue(const QString& keyPath) const;

    // Draws the layer with its sublayers into a painter set to the parent layer's coordinates (y up).
    void render(QPainter& painter) const;
    // Draws a whole tree into a widget-sized painter (y down), the root layer filling `height`.
    static void renderTree(const Layer& root, QPainter& painter, double height);

  protected:
    virtual void drawContent(QPainter& painter) const;
    double presentedDouble(const char* keyPath) const;

  private:
    friend class LayerAnimation;
    void animationEnded(LayerAnimation* animation);

    struct GlowCache {
        double inner, outer;
        QColor color;
        double dpr;
        QPixmap pixmap;
    };
    mutable std::optional<GlowCache> glowCache_;
    const Layer* superlayer_ = nullptr;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    // In order of addition; key may be empty.
    std::vector<std::pair<QString, std::shared_ptr<LayerAnimation>>> animations_;
};

// A layer that strokes (and fills) a path; the stroke covers the fractions strokeStart..strokeEnd of the
// path's length. Paths are built from arcs and lines only, so a fraction maps to an angle or a distance
// exactly.
class ShapeLayer : public Layer {
  public:
    struct Arc {
        QPointF centre;
        double radius = 0;
        double startDegrees = 0;  // counter-clockwise from the positive x axis, y up
        double endDegrees = 360;
    };
    struct Line {
        QPointF from;
        QPointF to;
    };

    void setArc(const Arc& arc);
    void setLine(const Line& line);
    QVariant modelValue(const QString& keyPath) const override;
    void setModelValue(const QString& keyPath, const QVariant& value) override;
    // The part of the path between the two fractions, in layer coordinates.
    QPainterPath trimmedPath(double start, double end) const;

    QColor strokeColor = Qt::black;
    QColor fillColor = Qt::transparent;
    double lineWidth = 1;
    double strokeStart = 0;
    double strokeEnd = 1;
    bool roundCaps = false;

  protected:
    void drawContent(QPainter& painter) const override;

  private:
    std::optional<Arc> arc_;
    std::optional<Line> line_;
};

}  // namespace hv::ui
