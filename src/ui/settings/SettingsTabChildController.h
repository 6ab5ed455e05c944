#pragma once

#include <QWidget>

namespace hv::ui {

// Base of the settings pages that float the window for a second whenever they are shown (General, Account,
// Debug), so the window comes up above the popover and other windows.
class SettingsTabChildController : public QWidget {
    Q_OBJECT
  public:
    explicit SettingsTabChildController(QWidget* parent = nullptr) : QWidget(parent) {}
    // A holder for a page made elsewhere (the account page), so it floats the window too.
    static SettingsTabChildController* holding(QWidget* page, QWidget* parent);

    static constexpr int levelResetMilliseconds = 1000;

  protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace hv::ui
