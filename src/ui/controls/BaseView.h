#pragma once

#include <QWidget>

namespace hv::ui {

// Plain view base: paints the background colour given through setBackgroundColor() with its corner radius.
// Qt runs no subclass code from a base constructor, so each concrete view calls its own setup() when it is
// made.
class BaseView : public QWidget {
    Q_OBJECT
  public:
    explicit BaseView(QWidget* parent = nullptr);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);

  protected:
    virtual void setup() {}
    void paintEvent(QPaintEvent* event) override;

  private:
    double cornerRadius_ = 0;
};

// Paints a widget's background colour (set through setBackgroundColor) as a rounded rectangle.
void paintBackground(QWidget& widget, double cornerRadius);

}  // namespace hv::ui
