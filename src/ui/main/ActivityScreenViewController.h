#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/controls/ActivitySpinner.h"

namespace hv::ui {

// Fills the popover with a turning circle while the application is busy; the circle turns exactly while the
// screen is on view.
class ActivityScreenViewController : public QWidget {
    Q_OBJECT
  public:
    explicit ActivityScreenViewController(QWidget* parent = nullptr);

    QPointer<ActivitySpinner> animationView;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

}  // namespace hv::ui
