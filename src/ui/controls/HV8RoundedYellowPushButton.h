#pragma once

#include <QAbstractButton>

namespace hv::ui {

// A two-state push button used in pairs as tab selectors: on is filled with the accent colour, every other
// state (off, mixed) is clear.
class HV8RoundedYellowPushButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit HV8RoundedYellowPushButton(QWidget* parent = nullptr);

    enum State { mixed = -1, off = 0, on = 1 };
    int state() const { return state_; }
    void setState(int state);
    QString title() const { return text(); }
    void setTitle(const QString& title);
    QColor fillColor() const;
    QColor titleColor() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void updateColoring();
    int state_ = off;
};

}  // namespace hv::ui
