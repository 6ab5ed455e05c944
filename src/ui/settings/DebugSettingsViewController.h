#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <chrono>
#include "ui/controls/TextFields.h"

#include "ui/settings/GeneralSettingsViewModel.h"
#include "ui/settings/SettingsServices.h"
#include "ui/settings/SettingsTabChildController.h"

namespace hv::ui {

// The testers' page, shown once the General page's hidden action enabled it: the channel's pieces, the
// experimentation environment, the API hosts, batch size, verbose logging and four test actions (crash,
// rate-limit every endpoint, support-report upload, reset everything).
class DebugSettingsViewController : public SettingsTabChildController {
    Q_OBJECT
  public:
    explicit DebugSettingsViewController(SettingsServices services, QWidget* parent = nullptr);

    QComboBox *updateFeedButton, *eventTrackingButton, *serviceQualityButton, *experimentationButton;
    QLabel *appNameDataLabel, *appVersionDataLabel, *appVersionTitleLabel;
    // Each in a padded wrapper that takes the focus on a single click and shows the accent caret.
    HVTextField *apiUrlTextField, *dipApiUrlTextField, *dipApiAuthTextField, *trackingBatchSizeTextField;
    QCheckBox* verboseLogging;
    QPlainTextEdit* debugLogTextView;
    QPushButton *crashButton, *rateLimitButton, *sendCSIButton, *resetAllButton;
    // Why the last host edit was refused; hidden otherwise.
    QLabel* hostErrorLabel;

    static constexpr std::chrono::seconds rateLimitDuration{30};
    // How long a reset waits for the sign-out to be answered before the application quits.
    static constexpr std::chrono::milliseconds logoutWait{5000};
    static constexpr std::chrono::milliseconds terminateDelay{1000};

    void onTextDidEndEditing(QLineEdit* field);
    void updateFeedChangedAction();
    void eventProjectChangedAction();
    void serviceQualityProjectChangedAction();
    void updateEnvironment();
    void verboseLoggingChanged();
    void crashAppAction();
    void rateLimitAllAction();
    void sendCSIAction();
    void resetAllButtonAction();
    // The alert sheet on view (logging changed, report result), or null.
    QMessageBox* presentedAlert() const { return alert_; }

    // A bare host name: letters, digits, hyphens and dots; no scheme, path, user, port or blanks.
    static bool isBareHostName(const QString& text);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void buildView();
    void fillChannelButtons();
    void fillExperimentation();
    void viewWillAppear();
    void closeSettingsWindow();
    void showAlert(const QString& message, const QString& text, const QString& secondButton,
                   std::function<void(bool second)> dismissed);

    SettingsServices services_;
    // What the host and authorisation fields showed when the page appeared.
    QString shownApiHost_, shownDipHost_, shownDipAuth_;
    QPointer<QMessageBox> alert_;
};

}  // namespace hv::ui
