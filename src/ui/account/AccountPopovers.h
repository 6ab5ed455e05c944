#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "api/core/API.h"

namespace hv::ui {

// A sheet of the settings window with an error line; it ends with code 1 after a successful change, 0 on
// cancel. The change request is sent through `api`; save stays disabled while one runs.
class SheetWindowController : public QDialog {
    Q_OBJECT
  public:
    static constexpr int ok = 1;
    static constexpr int cancel = 0;

    explicit SheetWindowController(api::API* api, QWidget* parent = nullptr);
    QLabel* errorLabel() const { return errorLabel_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    void showError(const QString& message);
    virtual void saveAction() = 0;
    void cancelAction();
    // Ends the sheet with the code when it is shown as a sheet of a window; otherwise nothing happens.
    void endSheet(int code);
    bool isRequestRunning() const { return requestRunning_; }

  protected:
    QLineEdit* addField(const QString& placeholder, bool secure);
    void finishLayout(const QString& saveCaption, const QString& cancelCaption);
    // Sends the change; on failure shows `failedText` and keeps the sheet open.
    void sendChange(api::UserField field, const std::string& newValue,
                    const std::optional<std::string>& oldValue, const QString& failedText);

    api::API* api_;
    QLabel* titleLabel_;
    QLabel* errorLabel_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
    bool requestRunning_ = false;
    bool traceCancel_ = false;

  private:
    QVBoxLayout* fields_;
};

class ChangePasswordViewController : public SheetWindowController {
    Q_OBJECT
  public:
    explicit ChangePasswordViewController(api::API* api, QWidget* parent = nullptr);
    QLineEdit* currentPasswordTextField() const { return currentPasswordTextField_; }
    QLineEdit* newPasswordTextField() const { return newPasswordTextField_; }
    QLineEdit* newPasswordRetypeTextField() const { return newPasswordRetypeTextField_; }
    void saveAction() override;

  private:
    QLineEdit* currentPasswordTextField_;
    QLineEdit* newPasswordTextField_;
    QLineEdit* newPasswordRetypeTextField_;
};

class ChangeUsernameViewController : public SheetWindowController {
    Q_OBJECT
  public:
    explicit ChangeUsernameViewController(api::API* api, QWidget* parent = nullptr);
    QLineEdit* usernameTextField() const { return usernameTextField_; }
    void saveAction() override;

  private:
    QLineEdit* usernameTextField_;
};

class ChangeEMailViewController : public SheetWindowController {
    Q_OBJECT
  public:
    explicit ChangeEMailViewController(api::API* api, QWidget* parent = nullptr);
    QLineEdit* emailTextField() const { return emailTextField_; }
    QCheckBox* alsoChangeUsernameCheckBoxButton() const { return alsoChangeUsernameCheckBoxButton_; }
    void saveAction() override;

  private:
    QLineEdit* emailTextField_;
    QCheckBox* alsoChangeUsernameCheckBoxButton_;
};

}  // namespace hv::ui
