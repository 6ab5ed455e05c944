#pragma once

#include <QMessageBox>
#include <QPointer>
#include <functional>

#include "platform/Clock.h"

namespace hv {
class UserDefaults;
}

namespace hv::ui {

// Asks before a list connects elsewhere while a tunnel is up. "Switch server" answers 1000, "Cancel" 1001;
// a confirmed switch with "Ignore for 24 hours" ticked suppresses the question for 86,400 s from then.
class SwitchServerAlert : public QObject {
    Q_OBJECT
  public:
    static constexpr int switchServer = 1000;
    static constexpr int cancel = 1001;
    static constexpr const char* suppressionKey = "switch_server_alert_suppression_time_key";

    SwitchServerAlert(UserDefaults& defaults, const Clock& clock,
                      std::function<void(int response)> completion);

    // Whether the question is suppressed now (a stored moment in the future counts as suppressed).
    bool isSuppressed() const;
    // Answers 1000 at once when suppressed; else shows the question as a sheet on `keyWindow`, or
    // application-modal without one. The alert deletes itself after its answer.
    void show(QWidget* keyWindow);
    QMessageBox* box() const { return box_; }

  private:
    void answer(int response);

    UserDefaults& defaults_;
    const Clock& clock_;
    std::function<void(int)> completion_;
    QPointer<QMessageBox> box_;
};

}  // namespace hv::ui
