/*
 * Asks one question and passes on at most one answer. show() either answers straight away while
 * suppression lasts or opens a message box, whose finished signal leads to answer(). The stored
 * completion also marks the question as open: answer() empties it, so the box's later destruction
 * is not mistaken for a window lost without an answer. Both endings release the popover and
 * schedule the alert's deletion.
 */
#include "ui/locations/SwitchServerAlert.h"

#include <QCheckBox>
#include <QPushButton>
#include <utility>

#include "api/core/Date.h"
#include "log/Log.h"
#include "platform/UserDefaults.h"
#include "shell/AppPorts.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

SwitchServerAlert::SwitchServerAlert(UserDefaults& defaults, const Clock& clock,
                                     std::function<void(int response)> completion, QObject* owner)
    : QObject(owner), defaults_(defaults), clock_(clock), completion_(std::move(completion)) {}

SwitchServerAlert::~SwitchServerAlert() {
    // The status bar holds a pointer to this alert, which must be withdrawn before the alert is
    // gone.
    releasePopover();
    // Nobody is left to take the answer.
    if (box_) box_->deleteLater();
}

bool SwitchServerAlert::isSuppressed() const {
    // Stored as seconds since 2001, as the client writes its dates; any other value is no date.
    const auto stored = defaults_.object(suppressionKey);
    if (!stored || !stored->is_number()) return false;
    // With 1000 stored, 87399 gives 86399 and is still suppressed; 87400 gives exactly 86400 and
    // the question is asked again.
    const double since = api::secondsSince2001(api::dateNow(clock_)) - stored->get<double>();
    return since < 86400.0;
}

void SwitchServerAlert::show(QWidget* keyWindow, app::Statusbar* statusbar) {
    // The completion runs before show() returns here, and no box is made.
    if (isSuppressed()) return answer(switchServer);
    // The popover closes when another window becomes active: the sheet must not take it away.
    if (keyWindow && keyWindow->objectName() == QLatin1String(popoverName) && statusbar) {
        keepingOpen_ = statusbar;
        keepingOpen_->addKeepOpenRequester(this);
    }
    box_ = new QMessageBox(keyWindow);
    box_->setIcon(QMessageBox::Critical);
    box_->setText(L(QStringLiteral("ChangeServer.Message"),
                    QStringLiteral("Switching servers mid-session may expose your traffic. Are you sure?")));
    box_->setCheckBox(new QCheckBox(
        L(QStringLiteral("ChangeServer.ignoreFor24Hours.checkbox"), QStringLiteral("Ignore for 24 hours")),
        box_));
    auto* go = box_->addButton(
        L(QStringLiteral("ChangeServer.switchServer.button"), QStringLiteral("Switch server")),
        QMessageBox::AcceptRole);
    box_->addButton(L(QStringLiteral("ChangeServer.cancel.button"), QStringLiteral("Cancel")),
                    QMessageBox::RejectRole);
    box_->setDefaultButton(go);
    box_->setWindowModality(keyWindow ? Qt::WindowModal : Qt::ApplicationModal);
    // The box deletes itself once closed, after finished has been handled; its destroyed signal
    // then finds the completion empty and does nothing.
    box_->setAttribute(Qt::WA_DeleteOnClose);
    connect(box_, &QMessageBox::finished, this, [this, go] {
        // Whatever ends the box other than the switch button counts as cancel, and the tick is
        // then not stored.
        const bool confirmed = box_ && box_->clickedButton() == go;
        if (confirmed && box_->checkBox()->isChecked())
            defaults_.set(suppressionKey, api::secondsSince2001(api::dateNow(clock_)));
        answer(confirmed ? switchServer : cancel);
    });
    // Its window went with the question open: there will be no answer.
    connect(box_, &QObject::destroyed, this, [this] {
        if (!completion_) return;
        HV_LOG_VERBOSE("SwitchServerAlert closed unanswered");
        completion_ = nullptr;
        releasePopover();
        deleteLater();
    });
    // Returns without waiting, so the alert must live on the heap until a signal brings the
    // outcome.
    box_->open();
}

void SwitchServerAlert::answer(int response) {
    HV_LOG_VERBOSE("SwitchServerAlert answered " + std::to_string(response));
    releasePopover();
    // Emptied before the call, so the completion cannot run a second time.
    if (auto completion = std::exchange(completion_, nullptr)) completion(response);
    deleteLater();
}

void SwitchServerAlert::releasePopover() {
    // Clearing the pointer makes repeated calls harmless: the destructor calls this again after an
    // answer.
    if (auto* statusbar = std::exchange(keepingOpen_, nullptr)) statusbar->removeKeepOpenRequester(this);
}

}  // namespace hv::ui
