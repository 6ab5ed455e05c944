#pragma once

#include <QLabel>
#include <QPushButton>
#include <memory>

#include "connection/ConnectionChecker.h"
#include "ui/controls/KeepOpenRequesterViewController.h"
#include "ui/settings/CheckConnectionViewModel.h"
#include "ui/settings/SettingsServices.h"
#include "ui/settings/SettingsTabViewController.h"

namespace hv::ui {

// The settings window's Connection page: runs the connection tester (reachability, internet, the service's
// API, the VPN ports) and shows each step's outcome as it ends. One run at a time.
class CheckConnectionViewController : public KeepOpenRequesterViewController, public ConnectionCheckTab {
    Q_OBJECT
  public:
    explicit CheckConnectionViewController(SettingsServices services, QWidget* parent = nullptr);
    ~CheckConnectionViewController() override;

    QLabel *versionTitleLabel, *versionNumberLabel, *appNameDataLabel, *headerLabel;
    QLabel *reachabilityTitleLabel, *reachabilityResultLabel, *internetTitleLabel, *internetResultLabel,
        *apiTitleLabel, *apiResultLabel, *portTitleLabel, *portResultLabel, *resultLabel;
    QPushButton* runTestButton;
    const CheckConnectionViewModel viewModel;
    const std::shared_ptr<connection::ConnectionChecker> checker;

    void startTestAction();
    // Ignored while a run is under way.
    void runTest();
    void resetView();
    bool isRunning() const { return running_; }
    void runRequestedCheck() override;

    static QString connectionCheckerResultToString(connection::ConnectionCheckerResult result);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    class Observer;
    void onCheckStart(connection::ConnectionCheckerStep step);
    void onCheckComplete(connection::ConnectionCheckerStep step, connection::ConnectionCheckerResult result);
    void onCheckEnd(connection::ConnectionCheckerResult result);
    std::pair<QLabel*, QLabel*> labels(connection::ConnectionCheckerStep step) const;

    SettingsServices services_;
    std::shared_ptr<Observer> observer_;
    bool running_ = false;
};

}  // namespace hv::ui
