/*
 * Draws the screens that stand in for the normal content when the user cannot go on: connection
 * blocked, rate limited, no network, update required and device limit reached. Four of them build
 * on BlockingScreen, which lays out title, description and buttons, while the rate-limit screen
 * has its own label and timer. Clicks leave through the callbacks and objects in services_ or
 * through mainContainer, the router, which may be unset. The constructors build the widgets, and
 * showEvent fills in the texts that belong to a show.
 */
#include "ui/account/BlockingScreens.h"

#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/AppNotificationName.h"
#include "log/Log.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "shell/AppPorts.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/LoginUserInputField.h"
#include "ui/controls/Palette.h"
#include "ui/controls/TextHelpers.h"

namespace hv::ui {

namespace {

// A child widget paints its palette's Window colour only with autoFillBackground on, so the colour
// needs both settings. BlockingScreen and RatelimitedViewController share this and so start with
// the same 360 by 520 size.
void paintBackground(QWidget* widget) {
    widget->setAutoFillBackground(true);
    QPalette background = widget->palette();
    background.setColor(QPalette::Window, Colors::windowBackground());
    widget->setPalette(background);
    widget->resize(360, 520);
}

// Overwrites the characters before the string lets go of its memory.
void wipe(std::string& secret) {
    // The fill has to come before clear(): afterwards begin() equals end() and nothing would be
    // overwritten. An empty string simply passes through, so wiping twice is fine.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
    secret.shrink_to_fit();
}

}  // namespace

// Subclass constructors move their services argument into this one, so from there on they must use
// services_, not the parameter.
BlockingScreen::BlockingScreen(AccountServices services, QWidget* parent)
    : QWidget(parent), services_(services.withDefaults()) {
    paintBackground(this);
    titleLabel_ = makeWrappedLabel(this, 18, Colors::primaryText(), QFont::Bold);
    descriptionLabel_ = makeWrappedLabel(this, 12, Colors::primaryText());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 50, 30, 30);
    layout->setSpacing(16);
    layout->addWidget(titleLabel_);
    layout->addWidget(descriptionLabel_);
    // Buttons that addMainButton() and addSecondButton() append later land below this stretch, so
    // they sit at the bottom of the screen in the order of the calls.
    layout->addStretch();
}

HV8YellowButton* BlockingScreen::addMainButton() {
    auto* button = new HV8YellowButton(this);
    button->setMinimumHeight(36);
    layout()->addWidget(button);
    return button;
}

HV8ClearButton* BlockingScreen::addSecondButton() {
    auto* button = new HV8ClearButton(this);
    button->setMinimumHeight(28);
    layout()->addWidget(button);
    return button;
}

KillswitchViewController::KillswitchViewController(AccountServices services, QWidget* parent)
    : BlockingScreen(std::move(services), parent),
      descriptionText(
          L("KillswitchViewControllerDesc",
            "We activated the kill switch to protect your privacy. Please close any sensitive program or "
            "website before unblocking your connection.\n\nWhile the kill switch is on your internet is "
            "blocked and the system will try to reconnect.\n\n{error}")) {
    HV_LOG_VERBOSE("viewDidLoad()");
    titleLabel_->setText(L("KillswitchViewControllerTitle", "Unable to connect!"));
    // descriptionText keeps its {error} mark for showEvent(); the replacement works on a copy and
    // here blanks the mark until an error is known.
    descriptionLabel_->setText(QString(descriptionText).replace(errorPlaceholder, QString()));
    unblockButton_ = addMainButton();
    connect(unblockButton_, &QAbstractButton::clicked, this, [this] { unblockAction(); });
}

void KillswitchViewController::showEvent(QShowEvent* event) {
    BlockingScreen::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored; the texts of the last real show still stand then.
    if (event->spontaneous()) return;
    HV_LOG_VERBOSE("viewDidAppear()");
    unblockButton_->setTitle(L("KillswitchViewControllerUnblock", "Unblock connection"));
    // The callback may be unset, and it may also return nothing; both end as nullopt and leave the
    // description as it is.
    const auto message =
        services_.lastConnectionErrorMessage ? services_.lastConnectionErrorMessage() : std::nullopt;
    if (!message) return;
    const QString errorText =
        L("KillswitchViewControllerErrorText", "Error:") + QString::fromStdString(*message);
    descriptionLabel_->setText(QString(descriptionText).replace(QStringLiteral("{error}"), errorText));
}

void KillswitchViewController::unblockAction() {
    HV_LOG_VERBOSE("unblockAction(_:)");
    if (!services_.disconnect) return;
    // The screen may be deleted before the disconnect calls back, so the callback holds a
    // QPointer, which turns null with the object, and tests it before reading mainContainer.
    QPointer<KillswitchViewController> self(this);
    services_.disconnect([self] {
        if (self && self->mainContainer) self->mainContainer->updateView();
    });
}

RatelimitedViewController::RatelimitedViewController(AccountServices services, QWidget* parent)
    : QWidget(parent), services_(services.withDefaults()) {
    paintBackground(this);
    messageLabel_ = makeWrappedLabel(this, 14, Colors::primaryText(), QFont::Bold);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->addStretch();
    layout->addWidget(messageLabel_);
    layout->addStretch();
    countdownTimer_.setInterval(1000);
    // A coarse timer may fire early and show the same second twice.
    countdownTimer_.setTimerType(Qt::PreciseTimer);
    connect(&countdownTimer_, &QTimer::timeout, this, [this] { tick(); });
}

void RatelimitedViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    HV_LOG_VERBOSE("viewWillAppear()");
    countdownTimer_.stop();
    // The timer starts before the first tick() because tick() stops it when no limit is in force;
    // the other way round it would keep running. Calling tick() here also fills the label at once
    // instead of a second later.
    countdownTimer_.start();
    tick();
}

void RatelimitedViewController::tick() {
    const auto until = services_.apiOrShared().rateLimitedUntil(api::Endpoint::servers);
    if (!until) {
        // Stopped before posting, so the end of the limit is announced once and not again each
        // second.
        countdownTimer_.stop();
        services_.centerOrDefault().post(UI::updateNecesaey);
        return;
    }
    const double seconds = std::chrono::duration<double>(*until - services_.clockOrSystem().now()).count();
    messageLabel_->setText(rateLimitCountdownText(
        L("Localization.Ratelimited.mainConnect",
          QString::fromUtf8("You’ve tried\nto connect too many times.\n\nPlease try again in %@ seconds")),
        seconds));
}

ConnectionIssueViewController::ConnectionIssueViewController(AccountServices services, QWidget* parent)
    : BlockingScreen(std::move(services), parent) {
    titleLabel_->setText(L("ConnectionIssueViewControllerTitle", "No network!"));
    descriptionLabel_->setText(LocalizedText::withProductName(
        "ConnectionIssueViewControllerDesc",
        "There was a problem with your internet connection. Do you want to let %@ analyze this issue?"));
    actionButton_ = addMainButton();
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { checkConnectionAction(); });
}

void ConnectionIssueViewController::showEvent(QShowEvent* event) {
    BlockingScreen::showEvent(event);
    if (!event->spontaneous())
        actionButton_->setTitle(L("ConnectionIssueViewControllerActionButton", "Check connection"));
}

void ConnectionIssueViewController::checkConnectionAction() {
    if (services_.statusbar) services_.statusbar->showPreferences(connectionTab);
}

UpdateViewController::UpdateViewController(AccountServices services, QWidget* parent)
    : BlockingScreen(std::move(services), parent) {
    actionButton_ = addMainButton();
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { updateAction(); });
}

void UpdateViewController::showEvent(QShowEvent* event) {
    BlockingScreen::showEvent(event);
    if (event->spontaneous()) return;
    titleLabel_->setText(L("UpdateViewControllerUpdateReq", "Update required"));
    descriptionLabel_->setText(
        L("UpdateViewControllerUpdateReqDesc",
          "The app is missing a required update. Please update to the latest version to "
          "continue using our service."));
    actionButton_->setTitle(L("UpdateViewControllerDownloadLatest", "Download latest version"));
}

void UpdateViewController::updateAction() {
    if (services_.checkForUpdates) services_.checkForUpdates();
}

// The main button is added first and so stands above the second one; both get their titles in
// showEvent().
MaximumDevicesViewController::MaximumDevicesViewController(AccountServices services, QWidget* parent)
    : BlockingScreen(std::move(services), parent) {
    actionButton_ = addMainButton();
    openAccountButton_ = addSecondButton();
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { resetDevicesAction(); });
    connect(openAccountButton_, &QAbstractButton::clicked, this, [this] { openAccountAction(); });
}

// Runs whichever way the screen is destroyed, also when the router deletes it inside
// resetDevicesAction().
MaximumDevicesViewController::~MaximumDevicesViewController() {
    clearCredentials();
}

void MaximumDevicesViewController::clearCredentials() {
    wipe(username);
    wipe(password);
}

void MaximumDevicesViewController::showEvent(QShowEvent* event) {
    BlockingScreen::showEvent(event);
    if (event->spontaneous()) return;
    HV_LOG_DEBUG("viewDidAppear()");
    titleLabel_->setText(L("MaximumDevicesViewControllerMaxDevicesReached", "Maximum devices reached"));
    descriptionLabel_->setText(
        L("MaximumDevicesViewControllerMaxDeviceDescription",
          "The maximum amount of active devices for this account has already been reached. "
          "To activate a new device you first need to remove another."));
    actionButton_->setTitle(L("MaximumDevicesViewControllerResetAllDevices", "Reset all devices"));
    openAccountButton_->setTitle(
        L("MaximumDevicesViewControllerOpenAccountManagement", "Open account management"));
}

void MaximumDevicesViewController::resetDevicesAction() {
    HV_LOG_DEBUG("resetDevicesAction(_:)");
    auto* router = mainContainer;
    if (!router) return;
    // The router may replace (and delete) this screen during the call: hand over copies.
    std::string user = username, secret = password;
    router->showLoginView(user, secret, true);
    // From here on just the local copies are touched, since the screen may be gone. If it is still
    // there, its own credentials stay for another try until clearCredentials() runs.
    wipe(user);
    wipe(secret);
}

void MaximumDevicesViewController::openAccountAction() {
    services_.openPage(ApiPage::devices, true);
}

}  // namespace hv::ui
