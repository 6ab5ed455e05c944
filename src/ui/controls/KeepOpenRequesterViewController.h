#pragma once

#include <QWidget>
#include <functional>

namespace hv::ui {

// Base of the screens that keep the popover open while they are on view: it registers itself with the status
// item when shown and unregisters when hidden. The status item installs the two hooks; without them nothing
// is registered.
class KeepOpenRequesterViewController : public QWidget {
    Q_OBJECT
  public:
    using Hook = std::function<void(const void* requester)>;
    static void setHooks(Hook add, Hook remove);

    explicit KeepOpenRequesterViewController(QWidget* parent = nullptr) : QWidget(parent) {}

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

}  // namespace hv::ui
