#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <functional>

#include "shell/AppPorts.h"

class QWidget;

namespace hv::app {

// The question asked before quitting with a connected tunnel: a warning shown as a window-modal sheet on the
// popover, or else on the detached window (or the application's active window), reporting the chosen button
// to its completion handler: 1000 for "Disconnect & Quit", 1001 for "Cancel" (also Escape). While it is on
// the popover it keeps the popover open. With no window to show it on, nothing is asked and the handler gets
// 1000 on a later turn of the event loop. The alert deletes itself once it has answered.
class DisconnectQuitAlert : public QObject {
  public:
    static constexpr const char* popoverName = "HVPopover";
    static constexpr const char* detachedWindowName = "HVDetachedWindow";

    // `statusbar` gives the status item that keeps the popover open (none: no keep-open registration).
    DisconnectQuitAlert(std::function<void(int response)> completionHandler,
                        std::function<Statusbar*()> statusbar = {});
    ~DisconnectQuitAlert() override;

    // Presents the alert and returns at once; call once.
    void show();

    // The sheet while it is shown (none before show(), without a window, and after the answer).
    QMessageBox* sheet() const { return sheet_; }
    QPushButton* disconnectButton() const { return disconnectButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // A visible top-level widget with this object name.
    static QWidget* visibleWindow(const char* objectName);
    // Where the alert goes: the popover, else the detached window, else the active window; none without one.
    static QWidget* chooseWindow();

  private:
    void answered(int response);
    void answer(int response);

    std::function<void(int)> completionHandler_;
    std::function<Statusbar*()> statusbar_;
    QPointer<QMessageBox> sheet_;
    QPushButton* disconnectButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    Statusbar* keepOpen_ = nullptr;
    bool answered_ = false;
    bool disconnectChosen_ = false;
};

// The application's quit question: a new DisconnectQuitAlert for each quit.
class QtQuitAlertPresenter : public QuitAlertPresenter {
  public:
    explicit QtQuitAlertPresenter(std::function<Statusbar*()> statusbar = {})
        : statusbar_(std::move(statusbar)) {}
    void show(std::function<void(int response)> completion) override;

  private:
    std::function<Statusbar*()> statusbar_;
};

}  // namespace hv::app
