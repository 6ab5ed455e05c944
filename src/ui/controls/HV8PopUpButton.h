#pragma once

#include <QColor>
#include <QComboBox>
#include <QImage>

namespace hv::ui {

// Re-colours an image by brightness: dark content takes the first colour, light content the second, in
// between a blend; alpha is kept.
QImage falseColor(const QImage& source, const QColor& color0, const QColor& color1);

// The standard pop-up, re-coloured: text and arrows in the primary text colour, light parts in the separator
// colour.
class HV8PopUpButton : public QComboBox {
    Q_OBJECT
  public:
    explicit HV8PopUpButton(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace hv::ui
