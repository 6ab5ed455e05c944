/*
 * Shows a message whose OK button disconnects the VPN and closes the surrounding window.
 * makeWindow puts the panel into a dialog that refuses to go until its flag is set, and okAction
 * sets that flag before accepting. Title and message are filled in at the first show, when the
 * panel already sits in its window.
 */
#include "ui/main/AlertPanelViewController.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "log/Log.h"
#include "shell/AppDelegate.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

namespace {

// Closing, Escape and the window buttons do nothing: only OK ends the run.
class AlertWindow : public QDialog {
  public:
    using QDialog::QDialog;
    // Set by okAction just before it accepts the dialog; until then both overrides below refuse.
    bool okPressed = false;

  protected:
    void closeEvent(QCloseEvent* event) override {
        if (okPressed)
            QDialog::closeEvent(event);
        else
            event->ignore();
    }
    // Escape arrives here without a close event, so guarding closeEvent alone would let it
    // through.
    void reject() override {
        if (okPressed) QDialog::reject();
    }
};

}  // namespace

AlertPanelViewController::AlertPanelViewController(const ScreenContext& context, QWidget* parent)
    : KeepOpenRequesterViewController(parent), context_(context) {
    setObjectName(QStringLiteral("AlertPanelView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    messageLabel = new QLabel(this);
    messageLabel->setWordWrap(true);
    messageLabel->setMinimumWidth(280);
    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &AlertPanelViewController::okAction);
    layout->addWidget(messageLabel);
    layout->addWidget(okButton, 0, Qt::AlignRight);
}

QDialog* AlertPanelViewController::makeWindow(AlertPanelViewController* panel, QWidget* parent) {
    // The customize hint drops the default title bar buttons, and the title hint brings back the
    // title alone.
    auto* window = new AlertWindow(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setModal(true);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the panel makes it a child of the window, which then deletes it; without a parent the
    // window is the caller's to delete.
    layout->addWidget(panel);
    return window;
}

void AlertPanelViewController::viewDidLoad() {
    HV_LOG_VERBOSE("viewDidLoad()");
    if (window() != this)
        window()->setWindowTitle(LocalizedText::withProductName("AlertPanelViewController", "%@ VPN"));
    messageLabel->setText(message);
}

void AlertPanelViewController::showEvent(QShowEvent* event) {
    // A widget can be shown many times but loads once, so a message set after the first show is
    // not picked up.
    if (!loaded_) {
        loaded_ = true;
        viewDidLoad();
    }
    KeepOpenRequesterViewController::showEvent(event);
    // The window's buttons are left out when it is made (changing flags now would hide it again); here it
    // stops being resizable.
    if (window() != this) window()->setFixedSize(window()->sizeHint());
}

void AlertPanelViewController::okAction() {
    HV_LOG_VERBOSE("okAction(_:)");
    // Without a delegate OK only closes the window.
    if (context_.delegate) context_.delegate->vpnConnection().disconnect(nullptr);
    if (auto* dialog = qobject_cast<QDialog*>(window())) {
        // AlertWindow declares no Q_OBJECT, so a dynamic_cast is needed to tell it from other
        // dialogs, which are accepted as they are.
        if (auto* alert = dynamic_cast<AlertWindow*>(dialog)) alert->okPressed = true;
        dialog->accept();
        return;
    }
    // In a window that is no dialog the panel closes that window; a panel that is its own window
    // stays open.
    if (window() != this) window()->close();
}

}  // namespace hv::ui
