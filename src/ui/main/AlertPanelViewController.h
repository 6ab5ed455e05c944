#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include "ui/controls/KeepOpenRequesterViewController.h"
#include "ui/main/ScreenFactory.h"

namespace hv::ui {

// A message with an OK button, meant as the content of a modal window: OK disconnects the VPN and ends the
// modal run. The window can be left only with OK (no close, minimise, maximise or full screen).
class AlertPanelViewController : public KeepOpenRequesterViewController {
    Q_OBJECT
  public:
    explicit AlertPanelViewController(const ScreenContext& context, QWidget* parent = nullptr);

    // Set before the panel is shown.
    QString message;
    QPointer<QLabel> messageLabel;
    QPointer<QPushButton> okButton;

    // A window-modal dialog holding the panel, titled "Halvane VPN"; exec() it to run the panel modally.
    static QDialog* makeWindow(AlertPanelViewController* panel, QWidget* parent = nullptr);
    void okAction();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void viewDidLoad();

    ScreenContext context_;
    bool loaded_ = false;
};

}  // namespace hv::ui
