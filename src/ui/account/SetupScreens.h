#pragma once

#include <QTextEdit>

#include "ui/account/AccountServices.h"
#include "ui/controls/HV8YellowButton.h"
#include "ui/controls/KeepOpenRequesterViewController.h"
#include "ui/main/MainContainerProtocol.h"

namespace hv::ui {

// Shared look of the three set-up screens: a message with its emphasised phrase in bold and one button.
class SetupScreen : public KeepOpenRequesterViewController, public MainContainerChild {
    Q_OBJECT
  public:
    QTextEdit* messageTextView() const { return messageTextView_; }

  protected:
    SetupScreen(AccountServices services, const QString& message, const QString& boldPhrase, QWidget* parent);
    HV8YellowButton* addMainButton();
    // Resets the tray icon and returns the popover to the main screen.
    void commonEnding();

    AccountServices services_;
    QTextEdit* messageTextView_;
};

class InstallVpnProfileViewController : public SetupScreen {
    Q_OBJECT
  public:
    explicit InstallVpnProfileViewController(AccountServices services, QWidget* parent = nullptr);
    HV8YellowButton* installProfileButton() const { return installProfileButton_; }
    void installProfileAction();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    HV8YellowButton* installProfileButton_;
};

class AllowKeychainAccessViewController : public SetupScreen {
    Q_OBJECT
  public:
    explicit AllowKeychainAccessViewController(AccountServices services, QWidget* parent = nullptr);
    HV8YellowButton* allowAccessButton() const { return allowAccessButton_; }
    HV8ClearButton* openFaqLabel() const { return openFaqLabel_; }
    void allowAccessAction();
    void openFaqAction();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    HV8YellowButton* allowAccessButton_;
    HV8ClearButton* openFaqLabel_;
};

// Installs the privileged helper. The installation runs off the GUI thread; the screen waits with its button
// disabled and resumes when the result arrives. Whatever the result, the popover returns to the main screen
// with the step's flag cleared; a failed or cancelled installation replays nothing, so the next WireGuard
// connect shows this screen again.
class HelperInstallationViewController : public SetupScreen {
    Q_OBJECT
  public:
    explicit HelperInstallationViewController(AccountServices services, QWidget* parent = nullptr);
    HV8YellowButton* installHelperButton() const { return installHelperButton_; }
    void installHelperAction();
    bool isInstalling() const { return installing_; }

  signals:
    // The installation's end; `succeeded` false for a refusal or failure.
    void installationFinished(bool succeeded);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    HV8YellowButton* installHelperButton_;
    bool installing_ = false;
};

}  // namespace hv::ui
