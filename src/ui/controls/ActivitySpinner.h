#pragma once

#include <QWidget>
#include <memory>

#include "ui/controls/ShapeLayer.h"

namespace hv::ui {

// A turning open circle that says the application is busy. The screen that shows it starts it each time it
// appears and stops it by removing the animations of cirlceLayer when it goes.
class ActivitySpinner : public QWidget {
    Q_OBJECT
  public:
    explicit ActivitySpinner(QWidget* parent = nullptr, QSize size = QSize(40, 40));

    // Stored only: the stroke keeps the colour it got at set-up.
    QColor color = QColor::fromRgbF(247 / 255.f, 198 / 255.f, 5 / 255.f);
    double lineWidth = 5;
    const std::shared_ptr<ShapeLayer> cirlceLayer = std::make_shared<ShapeLayer>();

    void setupLayers();
    void startAnimation();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::shared_ptr<Layer> rootLayer_ = std::make_shared<Layer>();
};

}  // namespace hv::ui
