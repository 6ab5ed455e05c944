#pragma once

#include <QObject>

namespace hv::ui {

// Traces the mouse entering and leaving the button it is installed on; it changes nothing else.
class MouseoverImageButtonCell : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    void installOn(QObject* button) { button->installEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace hv::ui
