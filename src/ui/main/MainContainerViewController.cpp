/*
 * Swaps one child screen at a time into containerView_, choosing it by a fixed order of checks on
 * the settings, the connection manager, the app delegate and the signed-in user. Notifications go
 * through changeView(), which queues updateView(); that names a screen, and the two
 * showViewController() overloads build it, prepare it and remove the old ones.
 * currentStoryboardID_ holds the key of the last screen built by name and stops the same one being
 * built twice in a row. Some observers live only while the widget is on view, so each appearance
 * runs updateView() anew.
 */
#include "ui/main/MainContainerViewController.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include "api/core/API.h"
#include "api/core/Endpoint.h"
#include "api/model/ClientVersion.h"
#include "connection/ConnectionManager.h"
#include "foundation/AppNotificationName.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "shell/AppDelegate.h"
#include "ui/controls/Images.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/main/MainLocations.h"

namespace hv::ui {

namespace {

// Stays in a menu title until validateMenuItem() replaces it just before the menu opens.
constexpr const char* kAppNamePlaceholder = "{appName}";

// The protocol stored under "selectedProtocol"; a missing or unknown value is IKEv2.
api::APIProtocol storedProtocol(const Settings& settings) {
    const auto raw = settings.defaults().string("selectedProtocol");
    if (!raw) return api::APIProtocol::ikev2;
    // The match is exact and case-sensitive: "wireguard" gives WireGuard, while "WireGuard" falls
    // through to IKEv2. The stored word for IKEv2 itself is "ipsec".
    static const std::pair<const char*, api::APIProtocol> known[] = {
        {"auto", api::APIProtocol::auto_},          {"ipsec", api::APIProtocol::ikev2},
        {"openvpn", api::APIProtocol::openvpn},     {"openvpn_tcp", api::APIProtocol::openvpn_tcp},
        {"wireguard", api::APIProtocol::wireguard},
    };
    for (const auto& [text, protocol] : known) {
        if (*raw == text) return protocol;
    }
    return api::APIProtocol::ikev2;
}

}  // namespace

// Builds only the fixed frame: the button row and an empty container below it. The first screen
// comes later, from viewDidAppear(). The widgets made here are children of this one, so Qt deletes
// them with it.
MainContainerViewController::MainContainerViewController(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("MainContainerView"));
    // paintEvent() fills the whole background itself, so the style sheet engine is not asked to
    // draw one.
    setAttribute(Qt::WA_StyledBackground, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(12, 8, 8, 0);
    sendBetaFeddbackButton_ = new QPushButton(this);
    sendBetaFeddbackButton_->setObjectName(QStringLiteral("sendBetaFeddbackButton"));
    sendBetaFeddbackButton_->setFlat(true);
    connect(sendBetaFeddbackButton_, &QPushButton::clicked, this, [this] {
        // An empty std::function throws when called, so the callback is tested first.
        if (context_.showFeedback) context_.showFeedback();
    });
    settingsButton_ = new QPushButton(this);
    settingsButton_->setObjectName(QStringLiteral("settingsButton"));
    settingsButton_->setFlat(true);
    settingsButton_->setFixedSize(28, 28);
    settingsButton_->setIcon(Images::named(QStringLiteral("ic_settings")));
    settingsButton_->setIconSize(QSize(20, 20));
    settingsButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    connect(settingsButton_, &QPushButton::clicked, this, &MainContainerViewController::toggleSettings);
    top->addWidget(sendBetaFeddbackButton_);
    top->addStretch();
    top->addWidget(settingsButton_);
    layout->addLayout(top);
    containerView_ = new QWidget(this);
    containerView_->setObjectName(QStringLiteral("containerView"));
    // The stretch factor of 1 gives the container all the height left under the button row.
    layout->addWidget(containerView_, 1);
    buildSettingsMenu();
    // The width equals kPopoverWidth in MainCurrentLocationView.cpp, which limits the location
    // name there; the two have to change together.
    resize(340, 500);
}

MainContainerViewController::~MainContainerViewController() {
    *alive_ = false;
    retire();
}

// Creates the menu once; afterwards only titles and enabled states change. Each action reads
// context_ when it is triggered, not when the menu is built. The object names are more than
// labels: validateMenuItem() compares them to find the items that need a signed-in user, so
// renaming one here without the other changes when it is enabled.
void MainContainerViewController::buildSettingsMenu() {
    settingsMenu_ = new QMenu(this);
    settingsMenu_->setObjectName(QStringLiteral("settingsMenu"));
    auto add = [this](const QString& title, const char* identifier, std::function<void()> action) {
        auto* item = settingsMenu_->addAction(title);
        item->setObjectName(QString::fromLatin1(identifier));
        connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
        return item;
    };
    add(L("MainContainerViewControllerAccount", "Account"), "accountSettingsMenuItem", [this] {
        HV_LOG_VERBOSE("showAccountAction(_:)");
        if (context_.delegate) context_.delegate->showAccountAction();
    });
    add(L("MainContainerViewControllerPreferences", "Preferences..."), "preferencesMenuItem", [this] {
        HV_LOG_VERBOSE("showPreferencesAction(_:)");
        if (context_.delegate) context_.delegate->showPreferencesAction();
    });
    settingsMenu_->addSeparator();
    add(L("MainContainerViewControllerHelp", "Help"), "helpMenuItem", [this] {
        HV_LOG_VERBOSE("showHelpAction(_:)");
        if (context_.delegate && context_.showHelp) context_.showHelp();
    });
    add(L("MainContainerViewControllerFaq", "FAQ"), "faqMenuItem", [this] {
        HV_LOG_VERBOSE("showFaqAction(_:)");
        if (context_.delegate && context_.showFaq) context_.showFaq();
    });
    add(L("MainContainerViewControllerFeedback", "Send feedback..."), "feedbackMenuItem", [this] {
        HV_LOG_VERBOSE("sendBetaFeedbackAction(_:)");
        if (context_.delegate && context_.showFeedback) context_.showFeedback();
    });
    settingsMenu_->addSeparator();
    add(L("MainContainerViewControllerLogout", "Sign out"), "logoutSettingsMenuItem", [this] {
        HV_LOG_VERBOSE("logoutAction(_:)");
        if (context_.delegate) context_.delegate->logoutUserAction();
    });
    add(L("MainContainerViewControllerQuit", "Quit {appName}"), "quitMenuItem", [this] {
        HV_LOG_VERBOSE("quitAction(_:)");
        if (context_.delegate) context_.delegate->applicationShouldTerminate();
    });
    // The check runs at every opening, so signing in or out needs no menu update of its own.
    // Separators pass through it too and simply come out enabled.
    connect(settingsMenu_, &QMenu::aboutToShow, this, [this] {
        for (auto* item : settingsMenu_->actions()) item->setEnabled(validateMenuItem(*item));
    });
}

// Returns whether the item may be chosen and, as a side effect, completes its title. Without a
// delegate it returns before touching the title, since the actions do nothing then. After the
// first replacement the placeholder is gone, so later calls leave the text alone.
bool MainContainerViewController::validateMenuItem(QAction& item) {
    if (!context_.delegate) return false;
    if (item.text().contains(kAppNamePlaceholder))
        item.setText(item.text().replace(kAppNamePlaceholder, LocalizedText::productFullName));
    const QString identifier = item.objectName();
    // Account and sign-out make sense only with a user; without an API object they are disabled as
    // well.
    if (identifier == "accountSettingsMenuItem" || identifier == "logoutSettingsMenuItem")
        return context_.api && context_.api->user().has_value();
    return true;
}

void MainContainerViewController::toggleSettings() {
    if (!settingsButton_->window()) return;
    // popup() returns at once while the menu stays open, whereas exec() would block here until it
    // closed. It also triggers aboutToShow, and with it the item checks.
    settingsMenu_->popup(QCursor::pos());
}

// The call is queued even when made on the widget's own thread, so the code that posted a
// notification finishes before screens are swapped. The weak pointer expires with this object and
// turns a late call into nothing. Several queued calls in a row are cheap when the choice stays
// the same, because showViewController() ignores a repeated key.
void MainContainerViewController::changeView() {
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
            if (alive.lock()) updateView();
        },
        Qt::QueuedConnection);
}

// The first condition that holds wins, so the order is the priority: set-up steps come before
// activity, activity before connection warnings, and those before sign-in and the ordinary
// screens. For example, with consent unfinished and a connection issue present, the privacy screen
// is shown. Without a manager the checks that need one are skipped.
void MainContainerViewController::updateView() {
    HV_LOG_VERBOSE("updateView()");
    auto* delegate = context_.delegate;
    if (!delegate) return;
    auto* manager = context_.manager;
    // This screen is left only by a direct call that shows another one; otherwise the next
    // notification would replace it. The text has to equal what ScreenFactory::key() returns for
    // the pair used in showMaximumDevicesView().
    if (currentStoryboardID_ == "MaximumDevices.MaximumDevicesView") return;
    auto& settings = screenSettings(context_);
    // A missing setting counts as unfinished, so a new installation starts here.
    if (!settings.defaults().boolean("trackingConsentStepFinished").value_or(false)) {
        showViewController("Privacy", "PrivacyView", true);
    } else if (manager && manager->showVpnProfileInstallView()) {
        showViewController("InstallVpnProfile", "InstallVpnProfileView", true);
    } else if (manager && manager->showKeychainAccessView()) {
        showAllowKeychainAccessView();
    } else if (manager && manager->showHelperInstallView()) {
        showViewController("HelperInstallation", "HelperInstallationView", true);
    } else if (delegate->inActivity()) {
        showNormalIcon();
        // Passing false keeps the current screen alive, hidden behind the activity screen, rather
        // than deleting it.
        showViewController("ActivityScreen", "ActivityScreenView", false);
    } else if (delegate->hasConnectionIssue()) {
        showViewController("ConnectionIssue", "ConnectionIssueView", true);
    } else if (delegate->isRFC1918VulnerableNetworkDetected) {
        // The protocol is read now and captured by value, so the callback does not depend on the
        // settings reference.
        const auto protocol = storedProtocol(settings);
        showViewController("RFC1918NetworkDetection", "RFC1918NetworkDetection", true,
                           [protocol](QWidget* screen) {
                               if (auto* configurable = dynamic_cast<ProtocolConfigurableScreen*>(screen))
                                   configurable->configure(protocol);
                           });
    } else if (manager && (manager->vpnConnection().isDead() || manager->killswitchActive())) {
        showViewController("Killswitch", "KillswitchView", true);
    } else if (const auto user = context_.api ? context_.api->user() : std::nullopt; !user) {
        // Reached without a user or without an API object. No credentials are passed, so the
        // sign-in screen opens without starting a login.
        showNormalIcon();
        showLoginView(std::nullopt, std::nullopt, false);
    } else {
        showNormalIcon();
        showViewFor(*user);
    }
}

// Only the fact that a user exists matters here; the user's data is not read. An outdated client
// is reported before a rate limit, and the main screen is shown when neither applies.
void MainContainerViewController::showViewFor(const api::User&) {
    HV_LOG_VERBOSE("showViewFor(_:)");
    // Activity is ended first: while it is set, updateView() would choose the activity screen
    // before it got here.
    if (context_.delegate) context_.delegate->setInActivity(false, true);
    const auto current = api::ClientVersion::current();
    const auto* status = context_.api ? &context_.api->status() : nullptr;
    // The update screen needs both a known own version and a received status; if either is
    // missing, the version check is passed over. A version equal to the minimum is accepted, as
    // only a lower one is less.
    if (current && status && *status && *current < (*status)->minVersion.mac) {
        showViewController("Update", "UpdateView", true);
        return;
    }
    if (context_.api && context_.api->rateLimitedUntil(api::Endpoint::servers)) {
        showViewController("Ratelimited", "RatelimitedView", true);
        return;
    }
    showMainView();
}

void MainContainerViewController::showMainView() {
    HV_LOG_VERBOSE("showMainView()");
    showViewController("Main", "MainView", true);
}

// With both a user name and a password the new screen starts the login by itself; with either one
// missing it just waits for input. The values are copied into the callback, which runs before the
// screen is shown.
void MainContainerViewController::showLoginView(const std::optional<std::string>& username,
                                                const std::optional<std::string>& password,
                                                bool resetDevices) {
    HV_LOG_VERBOSE("showLoginView(doLoginWithUsername:andPassword:resetDevices:)");
    showViewController("LoginSignup", "LoginView", true, [username, password, resetDevices](QWidget* screen) {
        auto* login = dynamic_cast<LoginScreenStarter*>(screen);
        if (!login || !username || !password) return;
        HV_LOG_VERBOSE(log::obfuscateSensitiveData("showLoginView callback"));
        login->performLogin(*username, *password, resetDevices);
    });
}

// The credentials are handed over before the screen is shown, so it has them from its first
// appearance. From then on updateView() returns early until another screen is shown directly.
void MainContainerViewController::showMaximumDevicesView(const std::string& username,
                                                         const std::string& password) {
    HV_LOG_VERBOSE("showMaximumDevicesView(username:password:)");
    showViewController("MaximumDevices", "MaximumDevicesView", true, [username, password](QWidget* screen) {
        if (auto* screenWithCredentials = dynamic_cast<MaximumDevicesCredentials*>(screen))
            screenWithCredentials->setCredentials(username, password);
    });
}

void MainContainerViewController::showAllowKeychainAccessView() {
    HV_LOG_VERBOSE("showAllowKeychainAccessView()");
    showViewController("AllowKeychainAccess", "AllowKeychainAccessView", true);
}

// Builds the screen by its key and passes it to the other overload. Null means that nothing was
// changed, either because this key is already on view or because the factory made nothing.
QWidget* MainContainerViewController::showViewController(const std::string& storyboard,
                                                         const std::string& identifier, bool saveCurrent,
                                                         const BeforeShow& beforeShow) {
    HV_LOG_VERBOSE("showViewController(from:withStoryboardId:saveCurrent:beforeShowCallback:)");
    const std::string key = ScreenFactory::key(storyboard, identifier);
    // The existing screen keeps its state, and beforeShow is not run for it.
    if (key == currentStoryboardID_) return nullptr;
    QWidget* controller = ScreenFactory::shared().make(storyboard, identifier, context_);
    if (!controller) return nullptr;
    showViewController(controller, saveCurrent, beforeShow);
    // Set only after the swap, so while beforeShow runs this still holds the previous key. The
    // activity screen sets it as well: returning from there to the main screen compares two
    // different keys and therefore builds a new main screen.
    currentStoryboardID_ = key;
    return controller;
}

// Takes over the widget: containerView_ becomes its parent and owner. This overload leaves
// currentStoryboardID_ untouched, as it has no key for the widget.
void MainContainerViewController::showViewController(QWidget* controller, bool saveCurrent,
                                                     const BeforeShow& beforeShow) {
    HV_LOG_VERBOSE("showViewController(_:saveCurrent:beforeShowCallback:)");
    if (!containerView_) {
        delete controller;
        return;
    }
    controller->setParent(containerView_);
    controller->setGeometry(containerView_->rect());
    // Set before beforeShow runs, so a screen that acts at once, such as one starting a login, can
    // already reach its container.
    if (auto* child = dynamic_cast<MainContainerChild*>(controller)) child->mainContainer = this;
    if (beforeShow) beforeShow(controller);
    // The screens on view go; a current screen stays alive behind an unsaved one.
    for (QWidget* old : {shownViewController_.data(), currentViewController_.data()}) {
        // Often both pointers hold the same widget, which then passes through here twice; repeated
        // hide() and deleteLater() calls do no harm. After Main and then the activity screen they
        // differ, and the next saved screen removes both.
        if (!old || old == controller) continue;
        old->hide();
        if (old == currentViewController_ && !saveCurrent) continue;
        // Deletion waits for the event loop, because the call may come from a handler of the very
        // screen being removed.
        old->deleteLater();
    }
    controller->show();
    // Both are QPointers and turn null when their widget is deleted. An unsaved screen changes
    // only this one.
    shownViewController_ = controller;
    if (saveCurrent) currentViewController_ = controller;
}

// Chooses between the connected and the normal icon from the VPN status; a missing manager counts
// as not connected. updateView() calls it only for activity, sign-in and signed-in states, so the
// warning branches leave the icon as it was.
void MainContainerViewController::showNormalIcon() {
    HV_LOG_VERBOSE("showNormalIcon()");
    if (!context_.delegate || !context_.delegate->appStatusbar()) return;
    const bool connected =
        context_.manager && context_.manager->vpnStatus() == vpncore::VpnConnectionStatus::connected;
    context_.delegate->appStatusbar()->setStatusIconState(connected ? connection::StatusIconState::connected
                                                                    : connection::StatusIconState::normal);
}

void MainContainerViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored, and do not count as a new appearance.
    if (!event->spontaneous()) viewDidAppear();
}

void MainContainerViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) viewDidDisappear();
}

// The login data is checked first, then the observers are registered, and only then is the screen
// chosen, so changes announced after that choice are not missed.
void MainContainerViewController::viewDidAppear() {
    HV_LOG_VERBOSE("viewDidAppear()");
    auto* delegate = context_.delegate;
    if (delegate) delegate->checkLoginData();
    auto& center = notificationCenter(context_);
    auto schedule = [this](const Notification&) { changeView(); };
    // One token guards all three. They are kept while the widget is hidden, so a sign-out or a
    // change of activity still switches the screen then, and a later appearance does not register
    // them twice.
    if (!updateToken_) {
        logoutToken_ = center.addObserver("UserDidLogout", schedule);
        updateToken_ = center.addObserver(::hv::UI::updateNecesaey, schedule);
        activityToken_ =
            center.addObserver(std::string(rawValue(AppNotificationName::inActivityChanged)), schedule);
    }
    // This observer and the error observer are dropped on hiding, so their own tokens decide
    // whether they need registering again.
    if (delegate && !connectionIssueObserver_)
        connectionIssueObserver_ =
            center.addObserver(app::AppDelegate::hasConnectionIssueChanged, delegate, schedule);
    if (delegate && !errorObserver_) {
        errorObserver_ = center.addObserver(app::AppDelegate::lastConnectionErrorMessageChanged, delegate,
                                            [this, delegate](const Notification&) {
                                                // Only a message that is set leads to an update;
                                                // clearing it is ignored.
                                                if (delegate->lastConnectionErrorMessage()) changeView();
                                            });
    }
    appearanceObserver_ = window() != nullptr;
    updateView();
    setupBetaFeedbackButton();
}

// Changes reported by the two dropped observers are not followed while hidden; the updateView()
// call of the next appearance catches up with them.
void MainContainerViewController::viewDidDisappear() {
    HV_LOG_VERBOSE("viewDidDisappear()");
    connectionIssueObserver_.reset();
    errorObserver_.reset();
    appearanceObserver_ = false;
}

void MainContainerViewController::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The gradient colours are fetched at paint time, so a repaint is enough to pick up a new
    // palette. Off view it is not needed.
    if (appearanceObserver_ &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        repaint();
}

void MainContainerViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    viewDidLayout();
}

// The screens are placed by hand and belong to no layout, so the current one has to be resized
// along with the container.
void MainContainerViewController::viewDidLayout() {
    if (currentViewController_ && containerView_) currentViewController_->setGeometry(containerView_->rect());
}

// Runs at each appearance, so the button is hidden again every time and its text is looked up
// afresh.
void MainContainerViewController::setupBetaFeedbackButton() {
    sendBetaFeddbackButton_->setHidden(true);
    sendBetaFeddbackButton_->setText(L("MainContainerViewControllerSendBetaFeedback", "Send BETA feedback"));
    QFont font = sendBetaFeddbackButton_->font();
    font.setPointSizeF(11);
    font.setWeight(QFont::Thin);
    font.setUnderline(true);
    sendBetaFeddbackButton_->setFont(font);
    sendBetaFeddbackButton_->setStyleSheet(QStringLiteral(
        "QPushButton { color: #ffffff; border: none; background: transparent; text-align: right; }"));
}

void MainContainerViewController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The gradient runs from the top edge to the current height, so it is stretched with the
    // widget.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, Colors::popoverGradientStart());
    gradient.setColorAt(1, Colors::popoverGradientEnd());
    painter.fillRect(rect(), gradient);
}

}  // namespace hv::ui
