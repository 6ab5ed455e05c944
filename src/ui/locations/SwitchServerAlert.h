#pragma once

#include <QMessageBox>
#include <QPointer>
#include <functional>

#include "platform/Clock.h"

namespace hv {
class UserDefaults;
namespace app {
class Statusbar;
}
}  // namespace hv

namespace hv::ui {

// Asks before a list connects elsewhere while a tunnel is up. "Switch server" answers 1000, "Cancel" 1001;
// a confirmed switch with "Ignore for 24 hours" ticked suppresses the question for 86,400 s from then.
class SwitchServerAlert : public QObject {
    Q_OBJECT
  public:
    static constexpr int switchServer = 1000;
    static constexpr int cancel = 1001;
    static constexpr const char* suppressionKey = "switch_server_alert_suppression_time_key";
    static constexpr const char* popoverName = "HVPopover";

    // The owner (the list that asks) deletes the alert, and its open question, when it goes first.
    SwitchServerAlert(UserDefaults& defaults, const Clock& clock,
                      std::function<void(int response)> completion, QObject* owner);
    ~SwitchServerAlert() override;

    // Whether the question is suppressed now (a stored moment in the future counts as suppressed).
    bool isSuppressed() const;
    // Answers 1000 at once when suppressed; else shows the question as a sheet on `keyWindow`, or
    // application-modal without one. On the status item's popover the alert keeps the popover open (through
    // `statusbar`) until it is answered. The alert deletes itself after its answer, or when its sheet goes
    // unanswered with its window.
    void show(QWidget* keyWindow, app::Statusbar* statusbar = nullptr);
    QMessageBox* box() const { return box_; }

  private:
    void answer(int response);
    void releasePopover();

    UserDefaults& defaults_;
    const Clock& clock_;
    std::function<void(int)> completion_;
    QPointer<QMessageBox> box_;
    app::Statusbar* keepingOpen_ = nullptr;
};

}  // namespace hv::ui
