/*
 * Asks whether to disconnect and quit, and passes one answer to the completion handler. show()
 * picks a window and opens a sheet on it, or schedules the answer itself when there is no window.
 * Button clicks, closing the sheet and destruction of the alert all end in answer(), with
 * answered_ keeping the handler to a single call. With a sheet, the alert becomes its child and is
 * deleted along with it.
 */
#include "app/qt/DisconnectQuitAlert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "ui/controls/LocalizedText.h"

namespace hv::app {

using ui::L;

DisconnectQuitAlert::DisconnectQuitAlert(std::function<void(int)> completionHandler,
                                         std::function<Statusbar*()> statusbar)
    : completionHandler_(std::move(completionHandler)), statusbar_(std::move(statusbar)) {}

DisconnectQuitAlert::~DisconnectQuitAlert() {
    // The sheet went with its window before an answer: the application keeps running.
    if (!answered_) answer(QuitAlertPresenter::cancel);
}

QWidget* DisconnectQuitAlert::visibleWindow(const char* objectName) {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == QLatin1String(objectName)) return widget;
    }
    return nullptr;
}

// A hidden popover or detached window is skipped, so the choice falls through to the next
// candidate.
QWidget* DisconnectQuitAlert::chooseWindow() {
    if (auto* popover = visibleWindow(popoverName)) return popover;
    if (auto* detached = visibleWindow(detachedWindowName)) return detached;
    auto* active = QApplication::activeWindow();
    return active && active->isVisible() ? active : nullptr;
}

void DisconnectQuitAlert::show() {
    QWidget* window = chooseWindow();
    if (!window) {
        // The timer is bound to this object: if the alert is deleted first, the call is dropped
        // and the destructor answers Cancel.
        QTimer::singleShot(0, this, [this] { answered(QuitAlertPresenter::disconnectAndQuit); });
        return;
    }
    // On the popover the sheet must not let the popover close under it.
    if (window->objectName() == QLatin1String(popoverName) && statusbar_) {
        keepOpen_ = statusbar_();
        // keepOpen_ is a plain pointer used again in answer(), so the status item must live until
        // then.
        if (keepOpen_) keepOpen_->addKeepOpenRequester(this);
    }
    auto* sheet = new QMessageBox(window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setIcon(QMessageBox::Warning);
    sheet->setText(L("DisconnectQuit.Title", "VPN Connection active"));
    sheet->setInformativeText(
        L("DisconnectQuit.Message",
          "You are still connected to a VPN server. Do you want to disconnect and quit?"));
    // A button reads "&" as its shortcut mark: doubled, it shows as itself.
    const QString disconnectTitle = L("DisconnectQuit.okButton", "Disconnect & Quit",
                                      "Means disconnect the vpn and quit the app. Keep this short!");
    disconnectButton_ =
        sheet->addButton(QString(disconnectTitle).replace('&', QLatin1String("&&")), QMessageBox::AcceptRole);
    cancelButton_ = sheet->addButton(L("General.Cancel", "Cancel"), QMessageBox::RejectRole);
    sheet->setDefaultButton(disconnectButton_);
    sheet->setEscapeButton(cancelButton_);
    sheet_ = sheet;
    // The alert goes with its sheet; a sheet that goes unanswered (its window closed) counts as Cancel.
    setParent(sheet);
    // The click arrives before finished, which reads this flag. A sheet closed without a click
    // leaves it false and so counts as Cancel. The result code of finished is not used, as it is
    // opaque for custom buttons.
    connect(sheet, &QMessageBox::buttonClicked, this,
            [this](QAbstractButton* button) { disconnectChosen_ = button == disconnectButton_; });
    connect(sheet, &QMessageBox::finished, this, [this] {
        answered(disconnectChosen_ ? QuitAlertPresenter::disconnectAndQuit : QuitAlertPresenter::cancel);
    });
    sheet->open();
}

void DisconnectQuitAlert::answered(int response) {
    if (answered_) return;
    // Without a sheet the alert has no parent to delete it, so it schedules its own deletion.
    if (!parent()) deleteLater();
    answer(response);
}

void DisconnectQuitAlert::answer(int response) {
    // Set before the handler runs, so a second answer arriving meanwhile is ignored.
    answered_ = true;
    sheet_ = nullptr;
    if (keepOpen_) keepOpen_->removeKeepOpenRequester(this);
    keepOpen_ = nullptr;
    // The handler is moved to a local, so it stays alive even if it causes the alert to be
    // deleted.
    if (auto completion = std::move(completionHandler_)) completion(response);
}

void QtQuitAlertPresenter::show(std::function<void(int)> completion) {
    (new DisconnectQuitAlert(std::move(completion), statusbar_))->show();
}

}  // namespace hv::app
