#pragma once

#include <QColor>
#include <memory>

#include "ui/controls/ConnectionButtonState.h"
#include "ui/controls/ShapeLayer.h"

namespace hv::ui {

class LayerAnimation;

// The ring round the power symbol: four arcs of one circle, two blue and two yellow, with a glow. While the
// switch is connecting it loops (yellow sweeps in, holds, blue sweeps back, holds) and always finishes the
// step it is in, so the ring ends on a whole circle; it also dims and restores the power symbol.
class CircularActivityAnimation {
  public:
    CircularActivityAnimation(std::shared_ptr<Layer> layer, QColor color);
    CircularActivityAnimation(const CircularActivityAnimation&) = delete;
    CircularActivityAnimation& operator=(const CircularActivityAnimation&) = delete;

    void updateShadow();
    void setupLayers();
    // Fits the arcs to the host layer's current frame.
    void layoutPaths();
    void showOnRing();
    void showOffRing();
    void startOnAnimation();
    void startOnEndAnimation();
    void startOffAnimation();
    void startOffEndAnimation();
    void update();
    void finishAnimation();
    void animationDidStop(LayerAnimation& animation, bool finished);

    CircularActivityAnimationDelegate* delegate = nullptr;
    double glowRadius = 50;
    // Distance from the ring's centre to the nearest edge of the widget that shows it (see
    // Layer::shadowReach).
    void setGlowReach(double reach);
    ConnectionButtonState parentState = ConnectionButtonState::off;
    bool isAnimating = false;
    QColor color;

    const std::shared_ptr<Layer>& layer() const { return layer_; }
    const std::shared_ptr<ShapeLayer> leftOnCirlceLayer = std::make_shared<ShapeLayer>();
    const std::shared_ptr<ShapeLayer> rightOnCircleLayer = std::make_shared<ShapeLayer>();
    const std::shared_ptr<ShapeLayer> leftOffCircleLayer = std::make_shared<ShapeLayer>();
    const std::shared_ptr<ShapeLayer> rightOffCircleLayer = std::make_shared<ShapeLayer>();

    static QColor yellowColor();
    static QColor blueColor();

  private:
    struct ArcSweep {
        std::vector<double> keyTimes;
        std::vector<double> startValues;
        std::vector<double> endValues;
    };
    void playSweep(double seconds, const QString& stepName, const ArcSweep& rightOff, const ArcSweep& leftOff,
                   const ArcSweep& rightOn, const ArcSweep& leftOn);
    void playHold(double value, const QString& stepName, const QString& key);
    void setStrokes(ShapeLayer& layer, double start, double end);
    double radius() const;
    QPointF centre() const;

    std::shared_ptr<Layer> layer_;
};

}  // namespace hv::ui
