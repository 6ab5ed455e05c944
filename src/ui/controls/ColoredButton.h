/*
 * Declares a push button painted over a coloured fill and a variant with rounded corners. The base
 * class paints both: it asks a virtual method for the radius, so a subclass changes the shape
 * without a paint handler of its own.
 */
#pragma once

#include <QPushButton>

namespace hv::ui {

// A push button whose area is filled with one colour on every draw.
class ColoredButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QColor buttonColor READ buttonColor WRITE setButtonColor)
  public:
    explicit ColoredButton(QWidget* parent = nullptr);
    QColor buttonColor() const { return buttonColor_; }
    void setButtonColor(const QColor& color);

  protected:
    void paintEvent(QPaintEvent* event) override;
    // Read at each paint; 0 gives square corners. An override whose value changes must call
    // update() for it to show.
    virtual double fillCornerRadius() const { return 0; }

  private:
    QColor buttonColor_ = Qt::transparent;
};

class RoundedButton : public ColoredButton {
    Q_OBJECT
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
  public:
    explicit RoundedButton(QWidget* parent = nullptr) : ColoredButton(parent) {}
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);

  protected:
    double fillCornerRadius() const override { return cornerRadius_; }

  private:
    double cornerRadius_ = 15;
};

}  // namespace hv::ui
