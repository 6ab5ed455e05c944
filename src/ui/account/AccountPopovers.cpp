/*
 * Builds the dialogs that change a password, a username or an e-mail address, on one shared sheet
 * base. A derived constructor sets the title, adds its fields and then calls finishLayout, which
 * puts the buttons below them. Pressing save runs the derived saveAction: it returns while a
 * request is running, checks the input and hands the new value to sendChange. The answer either
 * ends the sheet with ok or shows an error and leaves the sheet open for another try. Blank input
 * is detected on trimmed text, but the value is sent as typed.
 */
#include "ui/account/AccountPopovers.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "log/Log.h"
#include "log/LogScrubber.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

SheetWindowController::SheetWindowController(api::API* api, QWidget* parent) : QDialog(parent), api_(api) {
    titleLabel_ = new QLabel(this);
    QFont font = titleLabel_->font();
    font.setBold(true);
    font.setPointSize(13);
    titleLabel_->setFont(font);
    errorLabel_ = new QLabel(this);
    errorLabel_->setWordWrap(true);
    QPalette palette = errorLabel_->palette();
    palette.setColor(QPalette::WindowText, Colors::errorText());
    errorLabel_->setPalette(palette);
    errorLabel_->setVisible(false);
    saveButton_ = new QPushButton(this);
    cancelButton_ = new QPushButton(this);
    // As the dialog's default button, save is also pressed by Enter in a text field.
    saveButton_->setDefault(true);
    // The lambda runs at click time, when the derived object is complete, so it is the derived
    // sheet's saveAction that gets called.
    connect(saveButton_, &QPushButton::clicked, this, [this] { saveAction(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelAction(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(titleLabel_);
    // This inner layout reserves the place between the title and the error label. Fields added
    // later by addField appear there in call order, although the error label is already in the
    // outer layout.
    fields_ = new QVBoxLayout;
    fields_->setSpacing(8);
    layout->addLayout(fields_);
    layout->addWidget(errorLabel_);
    setMinimumWidth(320);
}

QLineEdit* SheetWindowController::addField(const QString& placeholder, bool secure) {
    // The sheet is the parent, so Qt deletes the field with it; callers keep the returned pointer
    // without owning it.
    auto* field = new QLineEdit(this);
    field->setPlaceholderText(placeholder);
    if (secure) field->setEchoMode(QLineEdit::Password);
    fields_->addWidget(field);
    return field;
}

// Call it once, after everything else has been added: it appends the button row at the bottom, and
// anything added to the outer layout later would land below the buttons.
void SheetWindowController::finishLayout(const QString& saveCaption, const QString& cancelCaption) {
    saveButton_->setText(saveCaption);
    cancelButton_->setText(cancelCaption);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);
    // The cast holds because the base constructor installs a QVBoxLayout as the sheet's layout.
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
}

void SheetWindowController::showError(const QString& message) {
    // The log gets the message after it has passed through the scrubber, while the label shows it
    // unchanged.
    HV_LOG_ERROR(obfuscateSensitiveData(message.toStdString()));
    errorLabel_->setText(message);
    errorLabel_->setVisible(true);
}

void SheetWindowController::cancelAction() {
    if (traceCancel_) HV_LOG_VERBOSE("cancelAction(_:)");
    endSheet(cancel);
}

void SheetWindowController::endSheet(int code) {
    // done() hides the dialog and sets the code as its result; for a sheet without a parent widget
    // this call has no effect.
    if (!parentWidget()) return;
    done(code);
}

void SheetWindowController::sendChange(api::UserField field, const std::string& newValue,
                                       const std::optional<std::string>& oldValue,
                                       const QString& failedText) {
    if (!api_) return;
    // One request at a time: a second press while one runs would send the change twice.
    requestRunning_ = true;
    saveButton_->setEnabled(false);
    // The pointer turns null when the sheet is deleted, so an answer that arrives afterwards is
    // ignored. A captured plain this would dangle.
    QPointer<SheetWindowController> self(this);
    api_->updateUser(field, newValue, oldValue, [self, failedText](api::VoidResult result) {
        if (!self) return;
        // The flag and the button are restored before success and failure are told apart, so a
        // change that failed can be sent again.
        self->requestRunning_ = false;
        self->saveButton_->setEnabled(true);
        if (result.ok()) {
            self->endSheet(ok);
            return;
        }
        // The user sees the fixed text of the calling sheet; the API's own error goes to the log
        // only.
        self->showError(failedText);
        HV_LOG_ERROR(obfuscateSensitiveData(api::describe(result.error())));
    });
}

ChangePasswordViewController::ChangePasswordViewController(api::API* api, QWidget* parent)
    : SheetWindowController(api, parent) {
    titleLabel_->setText(L("ChangePasswordViewControllerTitleLabel", "Change password"));
    currentPasswordTextField_ =
        addField(L("ChangePasswordViewControllerCurrentPassword", "Current password"), true);
    newPasswordTextField_ = addField(L("ChangePasswordViewControllerNewPassword", "New password"), true);
    newPasswordRetypeTextField_ =
        addField(L("ChangePasswordViewControllerNewPasswordRetype", "Retype new password"), true);
    finishLayout(L("ChangePasswordViewControllerSaveButton", "save"), L("General.Cancel", "Cancel"));
}

void ChangePasswordViewController::saveAction() {
    if (requestRunning_) return;
    const QString current = currentPasswordTextField_->text();
    const QString fresh = newPasswordTextField_->text();
    const QString retype = newPasswordRetypeTextField_->text();
    // The checks go from the top field down and stop at the first failure, so one message is shown
    // at a time.
    if (current.trimmed().isEmpty()) {
        showError(L("ChangePasswordViewControllerSaveActionMessage", "Current password cannot be blank."));
        return;
    }
    // Tested before the comparison: with "abc" as the new password and a single space as the
    // retyped one, the message is about a blank password, not about a difference.
    if (fresh.trimmed().isEmpty() || retype.trimmed().isEmpty()) {
        showError(L("ChangePasswordViewControllerNewPasswordMessage", "New password cannot be blank."));
        return;
    }
    // Compares the text as typed. "abc" and "abc " both pass the blank check but are refused here
    // because of the trailing space.
    if (fresh != retype) {
        showError(L("ChangePasswordViewControllerNewPasswordNeedSame", "New passwords have to be the same"));
        return;
    }
    HV_LOG_DEBUG("trying to change the password");
    // The current password travels along as the old value; the username and e-mail sheets send
    // none.
    sendChange(api::UserField::password, fresh.toStdString(), current.toStdString(),
               L("ChangePasswordViewControllerCouldNotChange",
                 "Could not change the password. Please try again later."));
}

ChangeUsernameViewController::ChangeUsernameViewController(api::API* api, QWidget* parent)
    : SheetWindowController(api, parent) {
    titleLabel_->setText(L("ChangeUsernameViewControllerTitleLabel", "Change username"));
    usernameTextField_ =
        addField(L("ChangeUsernameViewControllerUserNamePlaceHolder", "New username"), false);
    finishLayout(L("ChangeUsernameViewControllerSaveButton", "save"),
                 L("ChangeUsernameViewControllerCancelButton", "cancel"));
    // Makes cancelAction write its trace line for this sheet.
    traceCancel_ = true;
}

void ChangeUsernameViewController::saveAction() {
    HV_LOG_VERBOSE("saveAction(_:)");
    if (requestRunning_) return;
    const QString name = usernameTextField_->text();
    if (name.trimmed().isEmpty()) {
        showError(L("ChangeUsernameViewControllerCannotBeBlank", "New username cannot be blank."));
        return;
    }
    HV_LOG_DEBUG("trying to change the username");
    sendChange(api::UserField::username, name.toStdString(), std::nullopt,
               L("ChangeUsernameViewControllerCouldNotChange",
                 "Could not change username. Please try again later."));
}

ChangeEMailViewController::ChangeEMailViewController(api::API* api, QWidget* parent)
    : SheetWindowController(api, parent) {
    titleLabel_->setText(L("ChangeEmailViewControllerTitleLabel", "Change e-mail"));
    emailTextField_ = addField(L("ChangeEmailViewControllerEmailTextPlaceholder", "New e-mail"), false);
    alsoChangeUsernameCheckBoxButton_ =
        new QCheckBox(L("ChangeEmailViewControllerAlsoChangeUsername", "Also change my username"), this);
    // Hidden from the start, so each early return below leaves it hidden. It appears only when
    // there is an API object with a user whose e-mail is missing or differs from the username.
    alsoChangeUsernameCheckBoxButton_->setVisible(false);
    // Goes into the outer layout, not into fields_, so it sits below the error label. It comes
    // above the buttons only because finishLayout is called afterwards.
    static_cast<QVBoxLayout*>(layout())->addWidget(alsoChangeUsernameCheckBoxButton_);
    finishLayout(L("ChangeEmailViewControllerSaveButton", "save"),
                 L("ChangeEmailViewControllerCanvelbutton", "cancel"));
    traceCancel_ = true;
    if (!api_) return;
    const auto user = api_->user();
    if (!user) return;
    // When the username already equals the e-mail, the choice is not offered. A user without an
    // e-mail passes this test and gets the box.
    if (user->email && *user->email == user->username) return;
    alsoChangeUsernameCheckBoxButton_->setVisible(true);
}

void ChangeEMailViewController::saveAction() {
    HV_LOG_VERBOSE("saveAction(_:)");
    if (requestRunning_) return;
    const QString address = emailTextField_->text();
    if (address.trimmed().isEmpty()) {
        showError(L("ChangeEmailViewControllerEmailTextFieldMessage", "New email cannot be blank."));
        return;
    }
    HV_LOG_DEBUG("trying to change the email");
    sendChange(
        api::UserField::email, address.toStdString(), std::nullopt,
        L("ChangeEmailViewControllerAppDelegateMessage", "Could not change email. Please try again later."));
}

}  // namespace hv::ui
