#pragma once

#include <QWidget>
#include <memory>

#include "ui/controls/ShapeLayer.h"

namespace hv::ui {

// The on/off toggle of the settings tables: a rounded track with a white knob that slides between its ends.
class SwitchButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isOn READ isOn WRITE setIsOn)

  public:
    explicit SwitchButton(QWidget* parent = nullptr, QSize size = QSize(40, 24));

    // 1 = on, 0 = off; other values are drawn as off. Owners that set it call updateState() themselves.
    int state = 0;
    bool isAnimated = true;
    bool isOn() const { return state == 1; }
    void setIsOn(bool on);
    QColor tintOnColor() const { return tintOnColor_; }
    void setTintOnColor(const QColor& color);

    QColor borderOffColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    QColor backgroundOffColor = Qt::white;
    double borderWidth = 2;
    double clipArea = 6;

    void setupLayers();
    void updateState();
    void moveKnob(bool animated, QPointF to);

    const Layer& backgroundLayer() const { return *backgroundLayer_; }
    const Layer& knobLayer() const { return *knobLayer_; }

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QColor tintOnColor_ = QColor::fromRgbF(144 / 255.f, 202 / 255.f, 119 / 255.f);
    std::shared_ptr<Layer> rootLayer_ = std::make_shared<Layer>();
    std::shared_ptr<Layer> backgroundLayer_ = std::make_shared<Layer>();
    std::shared_ptr<Layer> knobLayer_ = std::make_shared<Layer>();
    bool isInitializing_ = true;
};

}  // namespace hv::ui
