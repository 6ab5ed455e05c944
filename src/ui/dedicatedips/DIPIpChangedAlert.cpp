#include "ui/dedicatedips/DIPIpChangedAlert.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include "log/Log.h"
#include "shell/AppPorts.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {
namespace {

// Keeps the popover open while it lives: destroyed when the sheet ends, or with the alert when its window
// goes first, so the popover is never left held open.
class KeepOpenGuard final : public QObject {
  public:
    KeepOpenGuard(app::Statusbar& statusbar, const void* requester, QObject* parent)
        : QObject(parent), statusbar_(statusbar), requester_(requester) {
        statusbar_.addKeepOpenRequester(requester_);
    }
    ~KeepOpenGuard() override { statusbar_.removeKeepOpenRequester(requester_); }

  private:
    app::Statusbar& statusbar_;
    const void* requester_;
};

}  // namespace

DIPIpChangedAlert::DIPIpChangedAlert(const DipIpChange& ipChange) {
    setObjectName(QStringLiteral("DIPIpChangedAlert"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Wide enough for an address on the line of its text.
    setStyleSheet(QStringLiteral("QLabel { min-width: 260px; }"));
    setText(L(QStringLiteral("DIPIpChangedAlert.MessageText"), QStringLiteral("Dedicated IP changed")));
    setInformativeText(LocalizedText::format(
        L(QStringLiteral("DIPIpChangedAlert.InformativeText"), QStringLiteral("Your new IP is: %@")),
        {QString::fromStdString(ipChange.newIp)}));
}

void DIPIpChangedAlert::show(const std::function<app::Statusbar*()>& statusbar) {
    HV_LOG_VERBOSE("show()");
    QWidget* keyWindow = QApplication::activeWindow();
    if (!keyWindow) {
        setWindowModality(Qt::ApplicationModal);
        // show(), not open(): open() makes the box window-modal.
        QTimer::singleShot(0, this, [this] { QMessageBox::show(); });
        return;
    }
    // The popover closes when another window becomes active: the sheet must not take it away.
    if (keyWindow->objectName() == QLatin1String("HVPopover") && statusbar) {
        if (app::Statusbar* bar = statusbar()) {
            QPointer<KeepOpenGuard> guard = new KeepOpenGuard(*bar, this, this);
            connect(this, &QMessageBox::finished, this, [guard] { delete guard.data(); });
        }
    }
    setParent(keyWindow, windowFlags());
    setWindowModality(Qt::WindowModal);
    open();
}

}  // namespace hv::ui
