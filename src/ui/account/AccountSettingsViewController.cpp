/*
 * Builds the account tab and keeps it in step with the signed-in user. showUserData() fills the
 * labels that depend on the user from what the API currently holds; it runs when the tab appears,
 * after a successful refresh, and when the API announces a changed user. A refresh starts on
 * appearing and after a sheet that ended with ok, and its answer arrives in
 * userUpdateCompletion(). Password and e-mail changes run in window-modal sheets that share
 * presentAsSheet(), while the account and refer-a-friend pages open through services_.openPage.
 */
#include "ui/account/AccountSettingsViewController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "analytics/InteractionEvents.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "shell/AppDelegate.h"
#include "ui/controls/ButtonTitles.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/controls/TextHelpers.h"
#include "ui/main/MainSmallViews.h"

namespace hv::ui {

namespace {

// Makes text the user can select with the mouse and copy. font() returns a const reference, so the
// bold flag is set on a copy and written back.
QLabel* label(QWidget* parent, bool bold = false) {
    auto* made = new QLabel(parent);
    made->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (bold) {
        QFont font = made->font();
        font.setBold(true);
        made->setFont(font);
    }
    return made;
}

}  // namespace

// withDefaults() ensures that openPage can be called, so the actions below use it without a test.
// updateUser and setReloadUser have no default and are tested before each call.
AccountSettingsViewController::AccountSettingsViewController(AccountServices services, QWidget* parent)
    : QWidget(parent),
      viewModel(std::make_shared<FormattedAppVersionUseCase>()),
      services_(services.withDefaults()) {
    HV_LOG_VERBOSE("viewDidLoad()");
    setWindowTitle(viewModel.title);
    resize(520, 420);

    userDataView_ = new QWidget(this);
    auto* grid = new QGridLayout(userDataView_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    appNameDataLabel = label(userDataView_, true);
    // Starts from the label's own font, which is already bold, so that changing the size keeps the
    // weight.
    QFont nameFont = appNameDataLabel->font();
    nameFont.setPointSize(15);
    appNameDataLabel->setFont(nameFont);
    appVersionDataLabel = label(userDataView_);
    appVersionTitleLabel = label(userDataView_);
    usernameTitleLabel = label(userDataView_);
    usernameDataLabel = label(userDataView_, true);
    passwordTitleLabel = label(userDataView_);
    passwordDataLabel = label(userDataView_);
    useremailTitleLabel = label(userDataView_);
    useremailDataLabel = label(userDataView_, true);
    planNameTitleLabel = label(userDataView_);
    planNameDataLabel = label(userDataView_, true);
    planExpiredDateTitleLabel = label(userDataView_);
    planRebilledDateTitleLabel = label(userDataView_);
    planExpiredDateDataLabel = label(userDataView_, true);
    activeDeviceTitleLabel = label(userDataView_);
    activeDeviceDataLabel = label(userDataView_, true);
    // A title uses row and its value uses row++, so a pair shares one row and the counter moves on
    // once per pair. The name takes row 0 across both columns, the version row 1, the username row
    // 2, and the buttons end up in row 8. A new pair must keep this pattern or the later rows
    // shift.
    int row = 0;
    grid->addWidget(appNameDataLabel, row++, 0, 1, 2);
    grid->addWidget(appVersionTitleLabel, row, 0, Qt::AlignRight);
    grid->addWidget(appVersionDataLabel, row++, 1);
    grid->addWidget(usernameTitleLabel, row, 0, Qt::AlignRight);
    grid->addWidget(usernameDataLabel, row++, 1);
    grid->addWidget(passwordTitleLabel, row, 0, Qt::AlignRight);
    grid->addWidget(passwordDataLabel, row++, 1);
    grid->addWidget(useremailTitleLabel, row, 0, Qt::AlignRight);
    grid->addWidget(useremailDataLabel, row++, 1);
    grid->addWidget(planNameTitleLabel, row, 0, Qt::AlignRight);
    grid->addWidget(planNameDataLabel, row++, 1);
    // Both end-date titles go into the same cell of row 6, beside one shared date label.
    // showUserData() makes exactly one of them visible.
    grid->addWidget(planExpiredDateTitleLabel, row, 0, Qt::AlignRight);
    grid->addWidget(planRebilledDateTitleLabel, row, 0, Qt::AlignRight);
    grid->addWidget(planExpiredDateDataLabel, row++, 1);
    grid->addWidget(activeDeviceTitleLabel, row, 0, Qt::AlignRight);
    grid->addWidget(activeDeviceDataLabel, row++, 1);

    manageAccountButton_ = new QPushButton(userDataView_);
    changePasswordButton_ =
        new QPushButton(L("ChangePasswordViewControllerTitleLabel", "Change password"), userDataView_);
    changeEmailButton_ =
        new QPushButton(L("ChangeEmailViewControllerTitleLabel", "Change e-mail"), userDataView_);
    logoutButton_ = new QPushButton(userDataView_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(manageAccountButton_);
    buttons->addWidget(changePasswordButton_);
    buttons->addWidget(changeEmailButton_);
    buttons->addStretch();
    buttons->addWidget(logoutButton_);
    grid->addLayout(buttons, row++, 0, 1, 2);

    errorView_ = new QWidget(this);
    auto* errorLayout = new QVBoxLayout(errorView_);
    errorLabel_ = new QLabel(errorView_);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(errorLabel_);
    // errorView_ and userDataView_ are siblings that showUserData() swaps, so one of them is shown
    // at a time.
    errorView_->setVisible(false);

    // The box belongs to the tab and not to userDataView_, so it does not vanish when the user's
    // data gives way to the error.
    referFriendBox_ = new QFrame(this);
    referFriendBox_->setFrameShape(QFrame::StyledPanel);
    auto* boxLayout = new QHBoxLayout(referFriendBox_);
    referFriendMessageLabel_ = new QTextEdit(referFriendBox_);
    referFriendMessageLabel_->setReadOnly(true);
    referFriendMessageLabel_->setFrameShape(QFrame::NoFrame);
    referFriendMessageLabel_->setFixedHeight(44);
    referFriendMessageLabel_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    referFriendMessageLabel_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    learnMoreButton_ = new QPushButton(referFriendBox_);
    learnMoreButton_->setFlat(true);
    boxLayout->addWidget(referFriendMessageLabel_, 1);
    boxLayout->addWidget(learnMoreButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(userDataView_);
    layout->addWidget(errorView_);
    // Takes up the spare height, which keeps the offer at the bottom whichever of the two views is
    // shown.
    layout->addStretch();
    layout->addWidget(referFriendBox_);

    // The fixed texts.
    appNameDataLabel->setText(AccountSettingsViewModel::appName());
    appVersionDataLabel->setText(viewModel.appVersion->formattedVersion());
    appVersionTitleLabel->setText(viewModel.appVersionTitle);
    manageAccountButton_->setText(viewModel.manageAccount);
    logoutButton_->setText(viewModel.logout);
    usernameTitleLabel->setText(viewModel.usernameTitle);
    passwordTitleLabel->setText(viewModel.passwordTitle);
    useremailTitleLabel->setText(viewModel.userEmailTitle);
    planNameTitleLabel->setText(viewModel.planNameTitle);
    planExpiredDateTitleLabel->setText(viewModel.planExpiredDateTitle);
    planRebilledDateTitleLabel->setText(viewModel.planRebilledDateTitle);
    activeDeviceTitleLabel->setText(viewModel.activeDeviceTitle);
    referFriendMessageLabel_->setPlainText(viewModel.referFriendMessage);
    setBold(*referFriendMessageLabel_, viewModel.freeDays, 12);
    // The system blue.
    setAttributedTitle(*learnMoreButton_, viewModel.learnMoreTitle, QColor(0x0a, 0x84, 0xff),
                       Qt::AlignHCenter, std::nullopt, 11, QFont::Thin);
    errorLabel_->setText(viewModel.errorTitle);
    // The password row stays hidden: showUserData() sets the text of its value but leaves the
    // visibility alone.
    passwordTitleLabel->setVisible(false);
    passwordDataLabel->setVisible(false);
    // Until a user is shown, the renewal title alone occupies the shared cell; with both visible
    // they would be drawn over each other.
    planExpiredDateTitleLabel->setVisible(false);

    connect(manageAccountButton_, &QPushButton::clicked, this, [this] { manageAccountAction(); });
    connect(changePasswordButton_, &QPushButton::clicked, this, [this] { changePasswordAction(); });
    connect(changeEmailButton_, &QPushButton::clicked, this, [this] { changeEmailAction(); });
    connect(learnMoreButton_, &QPushButton::clicked, this, [this] { referFriendButtonAction(); });
    // Logging out is left to ReturnToLoginCommand, which gets a context with just the delegate
    // set. The delegate is read at the click, and both objects live only for this call.
    connect(logoutButton_, &QPushButton::clicked, this, [this] {
        ScreenContext context;
        context.delegate = services_.delegate;
        ReturnToLoginCommand(context).run();
    });
    // The API posts on the default centre, on the main thread.
    userChanged_ = NotificationCenter::defaultCenter().addObserver("UserChanged", services_.api,
                                                                   [this](const Notification&) {
                                                                       // A hidden tab can skip the update because
                                                                       // viewDidAppear() reads the user again when the tab
                                                                       // is next shown.
                                                                       if (isVisible()) showUserData();
                                                                   });
}

// Spontaneous show events come from the window system, for instance when a minimized window is
// restored. They are left out so that only a show made by the application counts as appearing and
// starts a refresh.
void AccountSettingsViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) viewDidAppear();
}

void AccountSettingsViewController::showUserData() {
    // Without an API or a signed-in user the function stops after switching to the error view. The
    // labels keep their previous texts, hidden with their view, until a later call finds a user.
    const auto user = services_.api ? services_.api->user() : std::nullopt;
    if (!user) {
        errorView_->setVisible(true);
        userDataView_->setVisible(false);
        return;
    }
    usernameDataLabel->setText(QString::fromStdString(user->username));
    // A fixed text that does not depend on the password or its length.
    passwordDataLabel->setText(QString::fromUtf8("••••••••"));
    useremailDataLabel->setText(QString::fromStdString(user->email.value_or("")));
    const auto& product = user->subscription.product;
    planNameDataLabel->setText(product.displayName ? QString::fromStdString(product.displayName->defaultName)
                                                   : QString());
    // The same date has two meanings: a canceled subscription runs out on it, any other one renews
    // on it. The flag therefore picks the title, and the date below is set in both cases.
    const bool canceled = user->subscription.isCanceled();
    planRebilledDateTitleLabel->setVisible(!canceled);
    planExpiredDateTitleLabel->setVisible(canceled);
    planExpiredDateDataLabel->setText(AccountSettingsViewModel::planEndText(*user));
    activeDeviceDataLabel->setText(
        viewModel.activeDevicesText(user->activatedDevices, product.plan.maxDevices));
    errorView_->setVisible(false);
    userDataView_->setVisible(true);
}

// Shows the user already known first and then asks for a new one, so the tab has content while the
// request runs. The order matters: an answer that came at once would otherwise be followed by a
// redundant redraw.
void AccountSettingsViewController::viewDidAppear() {
    HV_LOG_VERBOSE("viewDidAppear()");
    showUserData();
    if (services_.updateUser) {
        // The request may outlast the tab. The QPointer turns null when the tab is destroyed, and
        // the completion then does nothing instead of using a dangling pointer.
        QPointer<AccountSettingsViewController> self(this);
        services_.updateUser([self](const api::Result<api::User>& result) {
            if (self) self->userUpdateCompletion(result);
        });
    }
    // No delegate, or a free plan: no refer-a-friend offer. Signed out, the box stays.
    referFriendBox_->setVisible(services_.delegate && !services_.delegate->shouldHideReferAFriend());
}

// A failed refresh is dropped silently, and the values already on screen stay.
void AccountSettingsViewController::userUpdateCompletion(const api::Result<api::User>& result) {
    if (result.ok()) showUserData();
}

void AccountSettingsViewController::manageAccountAction() {
    HV_LOG_VERBOSE("manageAccountAction(sender:)");
    services_.openPage(ApiPage::account, true);
    // The user is marked rather than fetched right away, since changes are made in the browser
    // some time after this call returns.
    if (services_.setReloadUser) services_.setReloadUser();
}

// Takes over the sheet: it is deleted here if the tab is not visible, and otherwise deletes itself
// on closing. Callers must not use their pointer afterwards; presentedSheet_ is a QPointer and
// becomes null by itself.
void AccountSettingsViewController::presentAsSheet(SheetWindowController* sheet) {
    if (!isVisible()) {
        delete sheet;
        return;
    }
    // The sheet was made without a parent and now joins the tab's window. Qt::Dialog has to be
    // passed along, because setParent() with the parent alone would clear the window type and
    // embed the sheet as a child widget. This happens before open(), since reparenting hides a
    // widget.
    sheet->setParent(window(), Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    presentedSheet_ = sheet;
    QPointer<AccountSettingsViewController> self(this);
    connect(sheet, &QDialog::finished, this, [self](int code) {
        if (!self) return;
        HV_LOG_DEBUG(obfuscateSensitiveData("modal returned with code: " + std::to_string(code)));
        // Only a sheet that ended with ok has changed anything on the service, so a cancel costs
        // no request.
        if (code == SheetWindowController::ok && self->services_.updateUser) {
            self->services_.updateUser([self](const api::Result<api::User>& result) {
                if (self) self->userUpdateCompletion(result);
            });
        }
        // Sent once the refresh has been started, not when it has answered, so a listener may
        // still find the old values in the labels.
        emit self->sheetEnded(code);
    });
    // Returns at once without a nested event loop; the result comes through finished, which is why
    // the connection is made first.
    sheet->open();
}

void AccountSettingsViewController::changePasswordAction() {
    HV_LOG_VERBOSE("changePasswordAction(_:)");
    presentAsSheet(new ChangePasswordViewController(services_.api));
}

void AccountSettingsViewController::changeEmailAction() {
    HV_LOG_VERBOSE("changeEmailAction(_:)");
    presentAsSheet(new ChangeEMailViewController(services_.api));
}

// The click is tracked before the page opens. Unlike manageAccountAction(), this does not mark the
// user for a later fetch.
void AccountSettingsViewController::referFriendButtonAction() {
    HV_LOG_VERBOSE("referFriendButtonAction(_:)");
    analytics::ObjectClickedEvent(analytics::ObjectClickedSource::contextItemReferFriend).track();
    services_.openPage(ApiPage::referFriend, true);
}

}  // namespace hv::ui
