#pragma once

#include <QLabel>
#include <QPointer>
#include <QTextBrowser>
#include <QTimer>
#include <QVariantAnimation>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/core/API.h"
#include "shell/AppPorts.h"
#include "ui/account/AccountServices.h"
#include "ui/account/PasswordChecker.h"
#include "ui/controls/HV8YellowButton.h"
#include "ui/controls/KeepOpenRequesterViewController.h"
#include "ui/controls/LoginUserInputField.h"
#include "ui/controls/TextFieldBackgroundView.h"
#include "ui/main/MainContainerProtocol.h"

namespace hv::ui {

// The sign-in screen, which also creates new accounts: it checks the form while the user types, hands
// sign-in and account creation to the application, maps each failure to a message, the device-limit screen
// or a rate-limit countdown, and shakes the fields that need attention. The form lives in the settings (in
// memory) and the last error in pendingErrorMessage, so both survive the router replacing the screen.
class LoginSignupViewController : public KeepOpenRequesterViewController,
                                  public MainContainerChild,
                                  public LoginScreenStarter,
                                  public TextFieldDelegate {
    Q_OBJECT
  public:
    enum class ViewMode { login, signup };
    // The countdown text of the mode with the whole seconds left.
    static QString rateLimitMessage(ViewMode mode, double secondsLeft);

    // One message for the whole process: shown by the next sign-in screen that appears.
    static std::optional<QString> pendingErrorMessage;

    explicit LoginSignupViewController(AccountServices services, QWidget* parent = nullptr);
    ~LoginSignupViewController() override;

    LoginUserInputField* userNameField() const { return userNameField_; }
    LoginUserInputField* passwordFieldMiddle() const { return passwordFieldMiddle_; }
    LoginUserInputField* passwordFieldBottom() const { return passwordFieldBottom_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* subTitleLabel() const { return subTitleLabel_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QLabel* haveAccountQuestionLabel() const { return haveAccountQuestionLabel_; }
    HV8ClearButton* forgotPasswordButton() const { return forgotPasswordButton_; }
    HV8ClearButton* modeToggleButton() const { return modeToggleButton_; }
    HV8YellowButton* actionButton() const { return actionButton_; }
    PasswordStrengthIndicator* passwordStrengthIndicator() const { return passwordStrengthIndicator_; }
    QTextBrowser* agreementLabel() const { return agreementLabel_; }
    QWidget* loginDataView() const { return loginDataView_; }
    ViewMode mode() const { return mode_; }
    const QTimer& countdownTimer() const { return countdownTimer_; }
    double passwordBottomFieldTopConstraint() const { return passwordBottomFieldTopConstraint_; }
    // The object names of the views shaken so far, in order.
    const std::vector<QString>& shakenViews() const { return shakenViews_; }

    void setupView();
    void setupSignupMode(bool animated);
    void setupLoginMode(bool animated);
    void showDataView();
    void mainButtonAction();
    void startSignup(const std::string& email, const std::string& password);
    // `completion` (may be empty) gets the sign-in's outcome after the screen has reacted to it.
    void performLogin(const std::string& username, const std::string& password, bool resetDevices,
                      std::function<void(const api::Result<api::User>&)> completion);
    void performLogin(const std::string& username, const std::string& password, bool resetDevices) override {
        performLogin(username, password, resetDevices, nullptr);
    }
    void showError(const QString& message);
    void hideError();
    void modeToggleAction();
    void resetPasswordAction();
    void showRateLimitCountdown();
    bool isLoginFormValid() const;
    bool checkSignupForm(bool visualFeedback);
    void shakeFields(int code);
    void shakeErrorFields();
    void restoreFormFields();
    // One countdown tick (the timer runs it every second).
    void countdownTick();

    void controlTextDidChange(LoginUserInputField* field) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void viewDidAppear();

  private:
    void layoutForm();
    void shake(QWidget* view);
    void dispatchTextChange(LoginUserInputField* field);
    void animateBottomConstraint(double to, std::function<void()> completion);
    static void performSignupResult(QPointer<LoginSignupViewController> self, const api::VoidResult& result,
                                    const std::string& email, const std::string& password);

    AccountServices services_;
    Settings& settings_;
    std::shared_ptr<LoginSignupHandler> loginSignupHandler_;

    QLabel* titleLabel_;
    QLabel* subTitleLabel_;
    QWidget* subTitleSpacerView_;
    QWidget* loginDataView_;
    LoginUserInputField* userNameField_;
    LoginUserInputField* passwordFieldMiddle_;
    LoginUserInputField* passwordFieldBottom_;
    PasswordStrengthIndicator* passwordStrengthIndicator_;
    HV8ClearButton* forgotPasswordButton_;
    QTextBrowser* agreementLabel_;
    QLabel* errorLabel_;
    HV8YellowButton* actionButton_;
    QLabel* haveAccountQuestionLabel_;
    HV8ClearButton* modeToggleButton_;

    double passwordBottomFieldTopConstraint_ = 4;
    double forgotPasswordTopConstraint_ = 12;
    double agreementViewTopConstraint_ = 12;
    ViewMode mode_ = ViewMode::login;
    ViewMode countdownMode_ = ViewMode::login;
    QTimer countdownTimer_;
    QPointer<QVariantAnimation> constraintAnimation_;
    // The delegate each field tells about text changes; the password pair is made anew for each sign-up.
    TextFieldDelegate* userNameDelegate_ = nullptr;
    TextFieldDelegate* bottomDelegate_ = nullptr;
    std::shared_ptr<TextFieldDelegate> middleDelegateOwned_;
    std::shared_ptr<TextFieldDelegate> bottomDelegateOwned_;
    std::vector<QString> shakenViews_;
};

// The application shell's way to leave a message for the next sign-in screen.
class PendingLoginError final : public app::LoginScreen {
  public:
    void setPendingErrorText(const std::string& text) override;
};

}  // namespace hv::ui
