#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>

#include "ui/controls/LoginUserInputField.h"
#include "ui/controls/TextFieldBackgroundView.h"

namespace hv {
class Settings;
}

namespace hv::ui {

// Characters as the user sees them (grapheme clusters), not code units: a composed and a decomposed "é" are
// one character each.
int characterCount(const QString& text);
// The text without white space and line breaks at both ends.
QString trimmed(const QString& text);

// Rates a password from 0 to 5: one point each for more than 5 characters, lower and upper case letters
// together, a digit, one of the special characters, and more than 12 characters. Only ASCII letters and
// digits count.
class PasswordChecker {
  public:
    explicit PasswordChecker(QString password) : password(std::move(password)) {}
    virtual ~PasswordChecker() = default;
    virtual int score() const;

    QString password;
    const QString lowerCaseRegEx = QStringLiteral("[a-z]");
    const QString upperCaseRegEx = QStringLiteral("[A-Z]");
    const QString numberRegEx = QStringLiteral("[0-9]");
    const QString specialCharRegEx = QStringLiteral("[!@#$%^&*?+_~\\-().,]");
};

// Told after a field's text changed (typing, or text set in code).
class TextFieldDelegate {
  public:
    virtual ~TextFieldDelegate() = default;
    virtual void controlTextDidChange(LoginUserInputField* field) = 0;
};

// On the new-password field of the sign-up form: length, strength and equality while typing, the strength
// bar, and the typed text kept in the settings; then the screen is told.
class PasswordChangeDelegate : public TextFieldDelegate {
  public:
    PasswordChangeDelegate(PasswordStrengthIndicator* passwordStrengthIndicator, QLabel* errorLabel,
                           LoginUserInputField* controlPasswordField, TextFieldDelegate* parentDelegate,
                           Settings& settings);
    void controlTextDidChange(LoginUserInputField* field) override;

    QPointer<PasswordStrengthIndicator> passwordStrengthIndicator;
    QPointer<QLabel> errorLabel;
    QPointer<LoginUserInputField> controlPasswordField;
    TextFieldDelegate* parentDelegate;

  private:
    Settings& settings_;
};

// On the repeated-password field: equality while typing, the text kept in the settings; then the screen.
class ControlPasswordChangeDelegate : public TextFieldDelegate {
  public:
    ControlPasswordChangeDelegate(QLabel* errorLabel, LoginUserInputField* passwordField,
                                  TextFieldDelegate* parentDelegate, Settings& settings);
    void controlTextDidChange(LoginUserInputField* field) override;

    QPointer<QLabel> errorLabel;
    QPointer<LoginUserInputField> passwordField;
    TextFieldDelegate* parentDelegate;

  private:
    Settings& settings_;
};

}  // namespace hv::ui
