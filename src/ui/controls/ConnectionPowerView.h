#pragma once

#include <QColor>
#include <memory>

#include "ui/controls/ShapeLayer.h"

namespace hv::ui {

class LayerAnimation;

// The power symbol in the middle of the connect switch: an open circle with a bar through its opening, drawn
// on two shape layers added to a host layer. Off look: thin and blue; on look: thicker, yellow and a little
// larger; dimmed while connecting.
class ConnectionPowerView {
  public:
    explicit ConnectionPowerView(std::shared_ptr<Layer> layer);
    ConnectionPowerView(const ConnectionPowerView&) = delete;
    ConnectionPowerView& operator=(const ConnectionPowerView&) = delete;

    void drawPowerSymbol();
    // Fits both paths to the host layer's current frame (a widget learns its size after it is made).
    void layoutPaths();
    void dim();
    void animateOn();
    void animateOff();
    void applyOnState();
    void applyOffState();
    void animationDidStop(LayerAnimation& animation, bool finished);

    // The look last settled; callers may set it.
    bool _isOn = false;

    const std::shared_ptr<Layer>& layer() const { return layer_; }
    const std::shared_ptr<ShapeLayer>& topLineLayer() const { return topLineLayer_; }
    const std::shared_ptr<ShapeLayer>& circleLayer() const { return circleLayer_; }

    static constexpr double animationDuration = 0.3;
    static constexpr double circleOpeningPercent = 7;
    static constexpr double lineStrokePtSize = 2.2;
    static constexpr double lineStrokeOnSize = 2.2 * 1.3;
    static constexpr double lineLengthPercent = 1.6;
    static constexpr double paddingPercent = 25;
    static constexpr double blowScale = 1.04;
    static QColor yellowColor();
    static QColor blueColor();

  private:
    void animateTo(double scale, double lineWidth, const QColor& color, const QString& keySuffixScale,
                   const QString& keySuffixWidth, const QString& keySuffixColor, const QString& groupName);
    void applyLook(double scale, double lineWidth, const QColor& color);

    std::shared_ptr<Layer> layer_;
    std::shared_ptr<ShapeLayer> topLineLayer_ = std::make_shared<ShapeLayer>();
    std::shared_ptr<ShapeLayer> circleLayer_ = std::make_shared<ShapeLayer>();
};

}  // namespace hv::ui
