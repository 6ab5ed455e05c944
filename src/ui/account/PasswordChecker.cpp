/*
 * Checks the two password fields of the sign-up form on each text change. The score is built from
 * a character count and four pattern searches, and the first delegate turns it into a message and
 * a strength bar value. Both delegates compare their field with the other one and share a single
 * error label, so the latest change decides what it shows. Each stores its text in the settings
 * before passing the change on to the parent delegate.
 */
#include "ui/account/PasswordChecker.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include "foundation/Settings.h"
#include "log/Log.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

// The finder starts at position 0 and each step ends one grapheme, so the number of steps is the
// number of characters; empty text gives 0.
int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString trimmed(const QString& text) {
    // QString::trimmed() removes Unicode white space and line breaks alike.
    return text.trimmed();
}

namespace {

// Searches anywhere in the text, not for a full match. A pattern that doesn't compile counts as
// not found.
bool contains(const QString& text, const QString& pattern) {
    const QRegularExpression expression(pattern);
    return expression.isValid() && expression.match(text).hasMatch();
}

// The delegates hold the label in a QPointer, so it arrives here as null once the label has been
// destroyed.
void showError(QLabel* label, const QString& message) {
    if (!label) return;
    label->setText(message);
    label->setVisible(true);
}

}  // namespace

// "Abcde1" gets 3: six characters, mixed case and a digit. Thirteen lower case letters get only 2,
// both for length.
int PasswordChecker::score() const {
    const int length = characterCount(password);
    int score = 0;
    if (length > 5) ++score;
    if (contains(password, lowerCaseRegEx) && contains(password, upperCaseRegEx)) ++score;
    if (contains(password, numberRegEx)) ++score;
    if (contains(password, specialCharRegEx)) ++score;
    if (length > 12) ++score;
    return score;
}

PasswordChangeDelegate::PasswordChangeDelegate(PasswordStrengthIndicator* indicator, QLabel* errorLabel,
                                               LoginUserInputField* controlPasswordField,
                                               TextFieldDelegate* parentDelegate, Settings& settings)
    : passwordStrengthIndicator(indicator),
      errorLabel(errorLabel),
      controlPasswordField(controlPasswordField),
      parentDelegate(parentDelegate),
      settings_(settings) {}

void PasswordChangeDelegate::controlTextDidChange(LoginUserInputField* field) {
    HV_LOG_VERBOSE("controlTextDidChange(_:)");
    if (!field) return;
    const QString text = field->stringValue();
    const int score = PasswordChecker(text).score();
    // Length is tested before the score because "Ab1!" already earns 3 points with four
    // characters. The error goes away only when length, score and equality all hold; a missing
    // second field counts as unequal.
    if (characterCount(text) <= 5) {
        showError(errorLabel, L("LoginViewControllerContrTextchangeToShortPassword",
                                "Password must be at least 6 characters long."));
    } else if (score >= 3) {
        if (controlPasswordField && text == controlPasswordField->stringValue()) {
            if (errorLabel) errorLabel->setVisible(false);
        } else {
            showError(errorLabel, L("LoginViewControllerContrTextchangePasswordsMustBeEqual",
                                    "Both passwords have to be the same."));
        }
    } else {
        showError(errorLabel,
                  L("LoginViewControllerContrTextchangeToEasyPassword",
                    "Password strength must be fair or above. Please add some upper and lowercase "
                    "characters, numbers and special characters."));
    }
    if (passwordStrengthIndicator) {
        passwordStrengthIndicator->setStrengthScore(score);
        passwordStrengthIndicator->update();
    }
    // Stored before the parent is told, so the settings already hold the new text when it reacts.
    settings_.password2 = text.toStdString();
    if (parentDelegate) parentDelegate->controlTextDidChange(field);
}

ControlPasswordChangeDelegate::ControlPasswordChangeDelegate(QLabel* errorLabel,
                                                             LoginUserInputField* passwordField,
                                                             TextFieldDelegate* parentDelegate,
                                                             Settings& settings)
    : errorLabel(errorLabel),
      passwordField(passwordField),
      parentDelegate(parentDelegate),
      settings_(settings) {}

void ControlPasswordChangeDelegate::controlTextDidChange(LoginUserInputField* field) {
    if (!field) return;
    const QString text = field->stringValue();
    // Compares code units, so a composed and a decomposed "é" differ here although each counts as
    // one character. Strength isn't looked at in this delegate.
    if (passwordField && text == passwordField->stringValue()) {
        if (errorLabel) errorLabel->setVisible(false);
    } else {
        showError(errorLabel,
                  L("LoginViewControllerThirdPasswordsHaveToBeEqual", "Both passwords have to be the same."));
    }
    settings_.password1 = text.toStdString();
    if (parentDelegate) parentDelegate->controlTextDidChange(field);
}

}  // namespace hv::ui
