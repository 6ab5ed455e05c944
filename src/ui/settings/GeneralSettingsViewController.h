#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "platform/NotificationCenter.h"
#include "ui/settings/CopyrightsViewController.h"
#include "ui/settings/GeneralSettingsViewModel.h"
#include "ui/settings/SettingsMTUView.h"
#include "ui/settings/SettingsProtocolView.h"
#include "ui/settings/SettingsServices.h"
#include "ui/settings/SettingsTabChildController.h"

class QVBoxLayout;

namespace hv::ui {

// The settings window's first page: start at login, updates and the beta channel, protocol and MTU, leak
// protection (under its experiment), usage statistics, the detached window's reset, support links and the
// licence notices. Every change is stored at once; nothing reconnects.
class GeneralSettingsViewController : public SettingsTabChildController {
    Q_OBJECT
  public:
    explicit GeneralSettingsViewController(SettingsServices services, QWidget* parent = nullptr);

    QCheckBox *runAtStartupCheckmark, *autoUpdateCheckmark, *installBetaCheckmark;
    QWidget* leakProtectionContainerView;
    QCheckBox *leakProtectionCheckmark, *allowLocalNetworkAccessCheckmark;
    QLabel *leakProtectionDescriptionLabel, *allowLocalNetworkAccessDescriptionLabel;
    SettingsProtocolView* settingsProtocolView;
    SettingsMTUView* settingsMTUView;
    QPushButton *checkForUpdatesButton, *knowledgeBaseButton, *reportProblemButton, *termsOfServiceButton,
        *privacyPolicyButton, *imprintButton, *copyrightButton;
    QLabel *betaInfoTextLabel, *updateTitleLabel, *supportTitleLabel, *appNameDataLabel, *appVersionDataLabel,
        *appVersionTitleLabel;
    QPushButton* resetGuiButton;
    QLabel* resetGuiDescriptionLabel;
    QCheckBox* usageTrackingButton;
    QLabel* usageTrackingLabel;
    const GeneralSettingsViewModel viewModel;

    void updateControls();
    void showLeakProtection(bool show);
    // Whether the leak-protection section is still laid out on the page.
    bool isLeakProtectionLaidOut() const { return leakProtectionLaidOut_; }

    void runAtStartupButtonAction();
    void enableUpdatesButtonAction();
    void installBetaUpdatesButtonAction(bool on);
    void checkForUpdatesAction();
    void leakProtectionToggled();
    void allowLocalAccessToggled();
    void usageTrackingAction(bool on);
    void resetViewAction();
    void openCopyrightAction();
    // The hidden action (Ctrl+Alt+D, or a double click on the version with Alt held): shows the Debug tab.
    void enableDebugAction();
    // The licence sheet while it is open.
    CopyrightsViewController* presentedSheet() const { return sheet_; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildView();
    void setTexts();
    void viewWillAppear();

    SettingsServices services_;
    QVBoxLayout* rightColumn_ = nullptr;
    bool leakProtectionLaidOut_ = true;
    // The leak-protection section once it was taken off the page: no longer a child, so kept here.
    std::unique_ptr<QWidget> detachedLeakProtection_;
    NotificationCenter::Token shouldUpdate_;
    QPointer<CopyrightsViewController> sheet_;
};

}  // namespace hv::ui
