/*
 * Declares an image-and-title button and a variant with a fixed image. Subclasses adjust it
 * through the protected colours, the corner radius and setup.
 */
#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>

namespace hv::ui {

// A square image at the left and a label right of it, no fill.
class HV8ImageCleanButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit HV8ImageCleanButton(QWidget* parent = nullptr);

    QString title() const { return text(); }
    // Use this rather than setText, which leaves the label unchanged until the next
    // updateColoring.
    void setTitle(const QString& title);
    QIcon image() const { return image_; }
    void setImage(const QIcon& image);
    QLabel* textLabel() const { return textLabel_; }
    QLabel* imageView() const { return imageView_; }
    QSize sizeHint() const override;

  protected:
    virtual void setup();
    void updateColoring();
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    double cornerRadius_ = 0;
    // After changing one of these four colours, call updateColoring, which passes them to the
    // background and the label.
    QColor backgroundColorEnabled_ = Qt::transparent;
    QColor backgroundColorDisabled_ = Qt::transparent;
    QColor textColorEnabled_;
    QColor textColorDisabled_;

  private:
    void placeChildren();
    QLabel* textLabel_;
    QLabel* imageView_;
    QIcon image_;
};

// The same button with the gift box image set at construction; the title is left to the caller.
class HV8ReferAFriendButton : public HV8ImageCleanButton {
    Q_OBJECT
  public:
    explicit HV8ReferAFriendButton(QWidget* parent = nullptr);

  protected:
    void setup() override;
};

}  // namespace hv::ui
