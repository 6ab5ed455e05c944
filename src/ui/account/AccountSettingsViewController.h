#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <functional>
#include <memory>

#include "platform/NotificationCenter.h"
#include "ui/account/AccountPopovers.h"
#include "ui/account/AccountServices.h"
#include "ui/account/AccountSettingsViewModel.h"

namespace hv::ui {

// The settings window's account tab: who is signed in and the subscription, refreshed from the service each
// time the tab appears, with the account page, the change-password and change-e-mail sheets, the
// refer-a-friend box and log-out.
class AccountSettingsViewController : public QWidget {
    Q_OBJECT
  public:
    explicit AccountSettingsViewController(AccountServices services, QWidget* parent = nullptr);

    QWidget* userDataView() const { return userDataView_; }
    QWidget* errorView() const { return errorView_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QPushButton* logoutButton() const { return logoutButton_; }
    QPushButton* manageAccountButton() const { return manageAccountButton_; }
    QPushButton* changePasswordButton() const { return changePasswordButton_; }
    QPushButton* changeEmailButton() const { return changeEmailButton_; }
    QPushButton* learnMoreButton() const { return learnMoreButton_; }
    QTextEdit* referFriendMessageLabel() const { return referFriendMessageLabel_; }
    QFrame* referFriendBox() const { return referFriendBox_; }
    QLabel *appNameDataLabel, *appVersionDataLabel, *usernameDataLabel, *passwordDataLabel,
        *useremailDataLabel, *planNameDataLabel, *planExpiredDateDataLabel, *activeDeviceDataLabel;
    QLabel *appVersionTitleLabel, *usernameTitleLabel, *passwordTitleLabel, *useremailTitleLabel,
        *planNameTitleLabel, *planExpiredDateTitleLabel, *planRebilledDateTitleLabel, *activeDeviceTitleLabel;
    const AccountSettingsViewModel viewModel;

    void showUserData();
    void viewDidAppear();
    void manageAccountAction();
    void changePasswordAction();
    void changeEmailAction();
    void referFriendButtonAction();
    // The sheet of the last change action, while it is open.
    SheetWindowController* presentedSheet() const { return presentedSheet_; }

  signals:
    // A sheet ended with its return code (after the tab reacted to it).
    void sheetEnded(int code);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void userUpdateCompletion(const api::Result<api::User>& result);
    void presentAsSheet(SheetWindowController* sheet);

    AccountServices services_;
    QWidget* userDataView_;
    QWidget* errorView_;
    QLabel* errorLabel_;
    QPushButton* logoutButton_;
    QPushButton* manageAccountButton_;
    QPushButton* changePasswordButton_;
    QPushButton* changeEmailButton_;
    QPushButton* learnMoreButton_;
    QTextEdit* referFriendMessageLabel_;
    QFrame* referFriendBox_;
    QPointer<SheetWindowController> presentedSheet_;
    // The user fetched again elsewhere (after the account page): the tab shows the new values.
    NotificationCenter::Token userChanged_;
};

}  // namespace hv::ui
