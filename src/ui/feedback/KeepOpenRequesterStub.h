#pragma once

#include <QWidget>
#include <functional>

namespace hv::ui {

// Stand-in for the popover's keep-open requester screens until the main window's screens exist: a screen
// that registers itself with the status item while it is shown and unregisters when it goes. The status item
// installs the two hooks; without them nothing is registered.
class KeepOpenRequesterStub : public QWidget {
    Q_OBJECT
  public:
    using Hook = std::function<void(const void* requester)>;
    static void setHooks(Hook add, Hook remove);

    explicit KeepOpenRequesterStub(QWidget* parent = nullptr) : QWidget(parent) {}

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

}  // namespace hv::ui
