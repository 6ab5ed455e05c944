/*
 * Presents the set-up steps that can hold back a connection: the VPN profile, keychain access and
 * the WireGuard helper. Each screen's main button does the system work, clears that step's flag on
 * the connection manager and, on success, replays the held request with repeatConnect(). The
 * profile step hands over to the keychain step if that one is still due, and the replay then
 * happens there. Profile and helper answers arrive in callbacks that may outlive the screen, so
 * the manager is updated without touching the widget, and commonEnding() runs only while the
 * screen exists.
 */
#include "ui/account/SetupScreens.h"

#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "connection/ConnectionManager.h"
#include "connection/HelperTool.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "shell/AppPorts.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/controls/TextHelpers.h"

namespace hv::ui {

namespace {

QString installProfileMessage() {
    return LocalizedText::withProductName(
        "InstallVpnProfileViewControllerTextView",
        "%@ is using system services to make VPN connections. Please select \"Allow\" in the next step in "
        "order "
        "for %@ to install the required VPN profile.\n\nIf you deny this step, we won't be able to setup "
        "connections for you.");
}

QString keychainMessage() {
    return LocalizedText::withProductName(
        "AllowKeychainAccessViewControllerMessageTextView",
        "We securely store your %@ token in your keychain. The system service \"neagent\" will need to "
        "access "
        "this data to make VPN connections.\n\nPlease enter you system password and then select \"Always "
        "Allow\" in the next step so you won't be bother with this request on each connection.\n\nIf you "
        "deny "
        "this step, we won't be able to start connections for you.");
}

// The ® sign is outside ASCII, so this default text is decoded explicitly as UTF-8.
QString helperMessage() {
    return LocalizedText::withProductName(
        "HelperInstallation.DescriptionText",
        QString::fromUtf8(
            "%@ is using system services to make WireGuard® VPN connections. Please select \"Install "
            "Helper\" in the next step in order for %@ to install the required Helper tool.\n\nIf "
            "you deny this step, we won't be able to setup Wireguard® connections for you."));
}

}  // namespace

// Leaves the layout open at the bottom, where the subclass constructors append their buttons
// afterwards. Subclasses must read services_ and not their own argument, which they have already
// moved from. Their actions call loadProfile, resetKeychainInteraction and openPage without a
// check, whereas manager, statusbar and helperTool are tested first because they may be null.
SetupScreen::SetupScreen(AccountServices services, const QString& message, const QString& boldPhrase,
                         QWidget* parent)
    : KeepOpenRequesterViewController(parent), services_(services.withDefaults()) {
    // A child widget does not fill its background with the palette colour unless this is on. The
    // text view is made transparent below so that the colour shows behind the message.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Colors::windowBackground());
    setPalette(background);
    resize(360, 520);
    messageTextView_ = new QTextEdit(this);
    messageTextView_->setReadOnly(true);
    messageTextView_->setFrameShape(QFrame::NoFrame);
    messageTextView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageTextView_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    setText(*messageTextView_, message, {}, 12, Colors::primaryText());
    // Has to follow setText(), since the phrase is looked for in the text already in the view.
    setBold(*messageTextView_, boldPhrase, 12);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 40, 30, 30);
    layout->setSpacing(16);
    // The stretch of 1 gives the message whatever height the buttons leave. At 360 by 520 the
    // margins leave 300 by 450; one button of 36 and a gap of 16 leave 398 for the message, and a
    // second button leaves 346.
    layout->addWidget(messageTextView_, 1);
}

HV8YellowButton* SetupScreen::addMainButton() {
    auto* button = new HV8YellowButton(this);
    button->setMinimumHeight(36);
    // The cast is unchecked and relies on the constructor having installed a QVBoxLayout. Buttons
    // stack in the order of the calls and, as children of the screen, are deleted with it.
    static_cast<QVBoxLayout*>(layout())->addWidget(button);
    return button;
}

// The two halves are independent: a missing tray icon does not stop the return to the main view,
// and a screen without a router still resets the icon.
void SetupScreen::commonEnding() {
    if (services_.statusbar) services_.statusbar->setStatusIconState(connection::StatusIconState::normal);
    if (auto* router = mainContainer) router->showMainView();
}

InstallVpnProfileViewController::InstallVpnProfileViewController(AccountServices services, QWidget* parent)
    : SetupScreen(std::move(services), installProfileMessage(), "select \"Allow\"", parent) {
    HV_LOG_VERBOSE("viewDidLoad()");
    installProfileButton_ = addMainButton();
    connect(installProfileButton_, &QAbstractButton::clicked, this, [this] { installProfileAction(); });
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored. Only a show made by the application looks the title up, which is also how the button
// gets its first title.
void InstallVpnProfileViewController::showEvent(QShowEvent* event) {
    SetupScreen::showEvent(event);
    if (!event->spontaneous())
        installProfileButton_->setTitle(
            L("InstallVpnProfileViewControllerInstallProfile", "Install VPN profile"));
}

void InstallVpnProfileViewController::installProfileAction() {
    HV_LOG_VERBOSE("installProfileAction(_:)");
    if (!services_.manager) return;
    // The system asks the user meanwhile; the screen (and its router) may be gone when the answer comes, and
    // the step is still done: the flag clears and the held request runs again.
    QPointer<InstallVpnProfileViewController> self(this);
    auto* manager = services_.manager;
    auto statusbar = services_.statusbar;
    // An error leaves the flag and the screen as they are, so the button can be pressed again. The
    // manager is captured as a plain pointer and must still exist when the answer arrives.
    services_.loadProfile([self, manager, statusbar](std::optional<std::string> error) {
        if (error) {
            HV_LOG_ERROR("Could not install vpn profile: " + obfuscateSensitiveData(*error));
            return;
        }
        manager->setShowVpnProfileInstallView(false);
        // With the keychain step still due, the replay is left to allowAccessAction(); repeating
        // the connect here would run it ahead of that step.
        if (manager->showKeychainAccessView()) {
            if (self && self->mainContainer) self->mainContainer->showAllowKeychainAccessView();
            return;
        }
        manager->repeatConnect();
        if (self) {
            self->commonEnding();
        } else if (statusbar) {
            // Without the screen there is no router to reach, so only the icon half of
            // commonEnding() is done.
            statusbar->setStatusIconState(connection::StatusIconState::normal);
        }
    });
}

AllowKeychainAccessViewController::AllowKeychainAccessViewController(AccountServices services,
                                                                     QWidget* parent)
    : SetupScreen(std::move(services), keychainMessage(),
                  "enter you system password and then select \"Always Allow\"", parent) {
    HV_LOG_VERBOSE("viewDidLoad()");
    allowAccessButton_ = addMainButton();
    openFaqLabel_ = new HV8ClearButton(this);
    openFaqLabel_->setMinimumHeight(36);
    layout()->addWidget(openFaqLabel_);
    connect(allowAccessButton_, &QAbstractButton::clicked, this, [this] { allowAccessAction(); });
    connect(openFaqLabel_, &QAbstractButton::clicked, this, [this] { openFaqAction(); });
}

void AllowKeychainAccessViewController::showEvent(QShowEvent* event) {
    SetupScreen::showEvent(event);
    if (event->spontaneous()) return;
    allowAccessButton_->setTitle(L("AllowKeychainAccessViewControllerAccessButton", "Allow keychain access"));
    openFaqLabel_->setTitle(L("AllowKeychainAccessViewControlleropenFaq", "More Information?\nOpen FAQ..."));
}

void AllowKeychainAccessViewController::allowAccessAction() {
    HV_LOG_VERBOSE("allowAccessAction(_:)");
    if (!services_.manager) return;
    // Nothing is awaited here, unlike in the other two steps. The flag and the reset come before
    // the replay, so the repeated connect starts with both already done.
    services_.manager->setShowKeychainAccessView(false);
    services_.resetKeychainInteraction();
    services_.manager->repeatConnect();
    commonEnding();
}

void AllowKeychainAccessViewController::openFaqAction() {
    services_.openPage(ApiPage::faq, false);
}

HelperInstallationViewController::HelperInstallationViewController(AccountServices services, QWidget* parent)
    : SetupScreen(std::move(services), helperMessage(), "select \"Install Helper\"", parent) {
    HV_LOG_VERBOSE("viewDidLoad()");
    installHelperButton_ = addMainButton();
    connect(installHelperButton_, &QAbstractButton::clicked, this, [this] { installHelperAction(); });
}

void HelperInstallationViewController::showEvent(QShowEvent* event) {
    SetupScreen::showEvent(event);
    if (!event->spontaneous())
        installHelperButton_->setTitle(L("HelperInstallation.InstallButtonText", "Install Helper"));
}

void HelperInstallationViewController::installHelperAction() {
    HV_LOG_VERBOSE("installHelperAction(_:)");
    // The method is public, so disabling the button alone would not be enough: installing_ also
    // turns away a direct second call while an installation is pending.
    if (installing_ || !services_.manager) return;
    installing_ = true;
    installHelperButton_->setEnabled(false);
    QPointer<HelperInstallationViewController> self(this);
    auto* manager = services_.manager;
    // The tool runs pkexec on a thread of its own and answers on the main queue.
    auto* tool = services_.helperTool ? services_.helperTool : &connection::HelperTool::shared();
    tool->install([self, manager](std::optional<connection::HelperTool::InstallationError> error) {
        if (error) {
            HV_LOG_ERROR("Helper installation failed: " +
                         obfuscateSensitiveData(std::to_string(int(error->kind)) + " " +
                                                std::to_string(error->code) + " " + error->description));
        } else {
            HV_LOG_DEBUG(obfuscateSensitiveData("Helper installation success"));
        }
        // A refused or failed installation leaves the step too: the user gets the main screen (and the
        // protocol setting) back, and only the next WireGuard connect asks again.
        manager->setShowHelperInstallView(false);
        // Runs before the check of self, so a successful installation replays the connect even if
        // the screen has been destroyed meanwhile.
        if (!error) manager->repeatConnect();
        if (!self) return;
        // Restored before routing away, so the button works again if this screen is shown once
        // more after a failure.
        self->installing_ = false;
        self->installHelperButton_->setEnabled(true);
        self->commonEnding();
        emit self->installationFinished(!error);
    });
}

}  // namespace hv::ui
