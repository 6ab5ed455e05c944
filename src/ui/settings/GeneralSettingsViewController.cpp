/*
 * Builds the general settings page and keeps its controls in step with the stored settings. The
 * constructor creates the widgets, then their texts, then their states, and each step needs the
 * one before. User clicks are written directly to the defaults, the login item or the channel
 * configuration, or passed to callbacks in the services. In the other direction updateControls
 * reads the stored state back into the boxes after construction, on each non-spontaneous show, on
 * a refresh notification and when the protocol selection changes. The leak-protection section can
 * be taken out of the layout while its widgets stay alive, so that updateControls can go on using
 * them.
 */
#include "ui/settings/GeneralSettingsViewController.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include "analytics/InteractionEvents.h"
#include "analytics/TrackingEvent.h"
#include "foundation/HVConstants.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaultKeys.h"
#include "log/Log.h"
#include "ui/controls/LocalizedText.h"
#include "ui/settings/CopyrightsViewController.h"
#include "ui/settings/ScaledFont.h"
#include "ui/settings/SettingsTabViewController.h"

namespace hv::ui {

namespace {
// Turns the enum's raw value into the std::string that the defaults calls here take as their key.
std::string key(UserDefaultKeys k) {
    return std::string(rawValue(k));
}

QLabel* heading(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Makes the smaller, wrapping explanation under a control. It is indented by 22 pixels, which a
// caller can undo, and takes its colour from the palette's placeholder role, so it follows a
// palette change.
QLabel* description(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setFont(scaledFont(label->font(), 0.9));
    label->setContentsMargins(22, 0, 0, 0);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A push button that looks like a link: flat, left-aligned and in the palette's link colour. It
// stays a real button, so keyboard focus and the clicked signal work as usual.
QPushButton* linkButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 2px 0; color: palette(link); }"));
    return button;
}
}  // namespace

GeneralSettingsViewController::GeneralSettingsViewController(SettingsServices services, QWidget* parent)
    : SettingsTabChildController(parent),
      viewModel(std::make_shared<FormattedAppVersionUseCase>()),
      services_(std::move(services)) {
    HV_LOG_VERBOSE("viewDidLoad()");
    setObjectName(QStringLiteral("GeneralSettingsViewController"));
    // Has to come first: setTexts and updateControls use the widget pointers without checking
    // them, and those are assigned in buildView.
    buildView();
    setTexts();
    // Consent that was never stored counts as not given, so the box starts unticked.
    usageTrackingButton->setChecked(
        services_.settingsOrShared().defaults().boolean(SettingsKey::trackingConsent).value_or(false));
    // Lets code elsewhere ask for a refresh after changing a setting this page shows, without
    // knowing the page.
    shouldUpdate_ = services_.centerOrDefault().addObserver(
        "ShouldUpdateGeneralSettings", [this](const Notification&) { updateControls(); });
    updateControls();
}

// Creates and connects the widgets in two columns but gives them neither texts nor stored states;
// setTexts and updateControls do that afterwards.
void GeneralSettingsViewController::buildView() {
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(20, 16, 20, 16);
    columns->setSpacing(28);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    // Kept because showLeakProtection later has to take the section out of this very layout.
    rightColumn_ = right;
    left->setSpacing(6);
    right->setSpacing(6);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    appNameDataLabel = heading(this);
    appNameDataLabel->setFont(scaledFont(appNameDataLabel->font(), 1.4));
    appVersionTitleLabel = new QLabel(this);
    appVersionDataLabel = new QLabel(this);
    appVersionDataLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A label has no double-click signal, so the gesture on the version number is caught in
    // eventFilter.
    appVersionDataLabel->installEventFilter(this);
    auto* version = new QHBoxLayout;
    version->addWidget(appVersionTitleLabel);
    version->addWidget(appVersionDataLabel, 1);
    left->addWidget(appNameDataLabel);
    left->addLayout(version);
    left->addSpacing(10);

    runAtStartupCheckmark = new QCheckBox(this);
    left->addWidget(runAtStartupCheckmark);
    left->addSpacing(10);

    updateTitleLabel = heading(this);
    autoUpdateCheckmark = new QCheckBox(this);
    installBetaCheckmark = new QCheckBox(this);
    betaInfoTextLabel = description(this);
    checkForUpdatesButton = new QPushButton(this);
    left->addWidget(updateTitleLabel);
    left->addWidget(autoUpdateCheckmark);
    left->addWidget(installBetaCheckmark);
    left->addWidget(betaInfoTextLabel);
    left->addWidget(checkForUpdatesButton, 0, Qt::AlignLeft);
    left->addSpacing(10);

    usageTrackingButton = new QCheckBox(this);
    usageTrackingLabel = description(this);
    left->addWidget(usageTrackingButton);
    left->addWidget(usageTrackingLabel);
    left->addSpacing(10);

    resetGuiButton = new QPushButton(this);
    resetGuiDescriptionLabel = description(this);
    // This text stands beside its button rather than below a checkbox, so the indent from the
    // helper is removed.
    resetGuiDescriptionLabel->setContentsMargins(0, 0, 0, 0);
    auto* reset = new QHBoxLayout;
    reset->addWidget(resetGuiButton);
    reset->addWidget(resetGuiDescriptionLabel, 1);
    left->addLayout(reset);
    left->addStretch(1);

    // Both views receive the services here, but they are set up in viewWillAppear, each time the
    // page is shown.
    settingsProtocolView = new SettingsProtocolView(services_, this);
    settingsMTUView = new SettingsMTUView(services_, this);
    right->addWidget(settingsProtocolView);
    right->addWidget(settingsMTUView);

    leakProtectionContainerView = new QWidget(this);
    leakProtectionContainerView->setObjectName(QStringLiteral("leakProtectionContainerView"));
    // Transparent (alpha 0) keeps its place, as a hidden section does not.
    QSizePolicy keepPlace = leakProtectionContainerView->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    leakProtectionContainerView->setSizePolicy(keepPlace);
    auto* leak = new QVBoxLayout(leakProtectionContainerView);
    leak->setContentsMargins(0, 6, 0, 0);
    leak->setSpacing(4);
    // The boxes and their texts are children of the container, so hiding or detaching the
    // container takes all four along.
    leakProtectionCheckmark = new QCheckBox(leakProtectionContainerView);
    leakProtectionDescriptionLabel = description(leakProtectionContainerView);
    allowLocalNetworkAccessCheckmark = new QCheckBox(leakProtectionContainerView);
    allowLocalNetworkAccessDescriptionLabel = description(leakProtectionContainerView);
    leak->addWidget(leakProtectionCheckmark);
    leak->addWidget(leakProtectionDescriptionLabel);
    leak->addWidget(allowLocalNetworkAccessCheckmark);
    leak->addWidget(allowLocalNetworkAccessDescriptionLabel);
    right->addWidget(leakProtectionContainerView);
    right->addSpacing(12);

    supportTitleLabel = heading(this);
    knowledgeBaseButton = linkButton(this);
    reportProblemButton = linkButton(this);
    termsOfServiceButton = linkButton(this);
    privacyPolicyButton = linkButton(this);
    imprintButton = linkButton(this);
    copyrightButton = linkButton(this);
    right->addWidget(supportTitleLabel);
    for (QPushButton* button : {knowledgeBaseButton, reportProblemButton, termsOfServiceButton,
                                privacyPolicyButton, imprintButton, copyrightButton})
        right->addWidget(button, 0, Qt::AlignLeft);
    right->addStretch(1);

    // The boxes are connected through clicked, which only a user action emits, and not toggled.
    // setChecked in updateControls therefore changes what is shown without running these handlers;
    // with toggled, a refresh would write settings and send analytics events.
    connect(runAtStartupCheckmark, &QCheckBox::clicked, this, [this] { runAtStartupButtonAction(); });
    connect(autoUpdateCheckmark, &QCheckBox::clicked, this, [this] { enableUpdatesButtonAction(); });
    // Qt changes the check state before it emits clicked, so the handlers read the state the user
    // has just chosen.
    connect(installBetaCheckmark, &QCheckBox::clicked, this,
            [this] { installBetaUpdatesButtonAction(installBetaCheckmark->checkState() == Qt::Checked); });
    connect(checkForUpdatesButton, &QPushButton::clicked, this, [this] { checkForUpdatesAction(); });
    connect(leakProtectionCheckmark, &QCheckBox::clicked, this, [this] { leakProtectionToggled(); });
    connect(allowLocalNetworkAccessCheckmark, &QCheckBox::clicked, this,
            [this] { allowLocalAccessToggled(); });
    connect(usageTrackingButton, &QCheckBox::clicked, this,
            [this] { usageTrackingAction(usageTrackingButton->checkState() == Qt::Checked); });
    connect(resetGuiButton, &QPushButton::clicked, this, [this] { resetViewAction(); });
    const std::pair<QPushButton*, app::ApiPage> links[] = {
        {knowledgeBaseButton, app::ApiPage::help},
        {termsOfServiceButton, app::ApiPage::terms},
        {privacyPolicyButton, app::ApiPage::privacyPolicy},
        {imprintButton, app::ApiPage::imprint},
    };
    for (const auto& [button, page] : links) {
        // The page is copied into the lambda, because the array it comes from is gone once
        // buildView returns.
        connect(button, &QPushButton::clicked, this, [this, page = page] {
            HV_LOG_VERBOSE("open " + std::string(app::pageKey(page)));
            // The service callbacks are optional. With none set, the click is logged and nothing
            // else happens.
            if (services_.openPage) services_.openPage(page);
        });
    }
    connect(reportProblemButton, &QPushButton::clicked, this, [this] {
        if (services_.reportProblem) services_.reportProblem();
    });
    connect(copyrightButton, &QPushButton::clicked, this, [this] { openCopyrightAction(); });
    auto* debug = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+D")), this);
    // The shortcut works only while this page or one of its children has the keyboard focus, so it
    // does not fire from another tab.
    debug->setContext(Qt::WidgetWithChildrenShortcut);
    connect(debug, &QShortcut::activated, this, [this] { enableDebugAction(); });
}

// Fills in the labels from the view model, apart from the licences button, whose text is looked up
// here. It touches only texts, so it can be run again without disturbing the boxes' states.
void GeneralSettingsViewController::setTexts() {
    setWindowTitle(viewModel.title);
    appNameDataLabel->setText(GeneralSettingsViewModel::appName());
    appVersionDataLabel->setText(viewModel.appVersion->formattedVersion());
    appVersionTitleLabel->setText(viewModel.appVersionTitle);
    termsOfServiceButton->setText(viewModel.termsOfServiceTitle);
    privacyPolicyButton->setText(viewModel.privatePolicyTitle);
    imprintButton->setText(viewModel.imprintTitle);
    checkForUpdatesButton->setText(viewModel.checkForUpdatesTitle);
    reportProblemButton->setText(viewModel.reportProblemTitle);
    knowledgeBaseButton->setText(viewModel.knowledgeBaseTitle);
    copyrightButton->setText(
        L(QStringLiteral("GeneralSettingsViewControllerLicenses"), QStringLiteral("Open source licenses")));
    leakProtectionCheckmark->setText(viewModel.leakProtectionTitle);
    allowLocalNetworkAccessCheckmark->setText(viewModel.allowLocalNetworkAccessTitle);
    runAtStartupCheckmark->setText(viewModel.runAtStartupTitle);
    autoUpdateCheckmark->setText(viewModel.autoUpdateTitle);
    installBetaCheckmark->setText(viewModel.installBetaTitle);
    usageTrackingButton->setText(viewModel.usageTrackingTitle);
    leakProtectionDescriptionLabel->setText(viewModel.leakProtectionDescription);
    allowLocalNetworkAccessDescriptionLabel->setText(viewModel.allowLocalNetworkAccessDescription);
    betaInfoTextLabel->setText(viewModel.betaInfoTitle);
    updateTitleLabel->setText(viewModel.updateTitle);
    supportTitleLabel->setText(viewModel.supportTitle);
    resetGuiButton->setText(viewModel.resetGuiTitle);
    resetGuiDescriptionLabel->setText(viewModel.resetGuiDescription);
    usageTrackingLabel->setText(viewModel.usageTrackingDescription);
}

// The protocol and MTU views are prepared before the base class handles the event, and the boxes
// are refreshed after it. Spontaneous shows, such as restoring a minimised window, reach only the
// base class, so they do not reload anything.
void GeneralSettingsViewController::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) viewWillAppear();
    SettingsTabChildController::showEvent(event);
    if (event->spontaneous()) return;
    HV_LOG_VERBOSE("viewDidAppear()");
    updateControls();
}

void GeneralSettingsViewController::viewWillAppear() {
    // The selected protocol decides whether the leak-protection boxes can be used, so a new
    // selection refreshes the page. The QPointer turns a call that arrives after the page's
    // destruction into nothing.
    settingsProtocolView->onSelectionChanged = [self = QPointer<GeneralSettingsViewController>(this)](
                                                   QWidget*, const std::string&) {
        if (self) self->updateControls();
    };
    settingsProtocolView->setup();
    settingsMTUView->setup();
}

// Reads the stored state into the controls and writes nothing to the defaults, so it may run at
// any time after buildView. Settings that were never stored get their default here: update checks
// count as on; beta updates, leak protection and local network access count as off.
void GeneralSettingsViewController::updateControls() {
    auto& settings = services_.settingsOrShared();
    auto& defaults = settings.defaults();
    // Taken from the login item itself and not from a stored preference, so the box shows what is
    // actually registered.
    runAtStartupCheckmark->setChecked(services_.loginItemOrCurrent().isEnabled());
    autoUpdateCheckmark->setChecked(defaults.boolean(key(UserDefaultKeys::checkForUpdates)).value_or(true));
    installBetaCheckmark->setChecked(defaults.boolean(key(UserDefaultKeys::getBetaUpdates)).value_or(false));
    const bool leakProtection = defaults.boolean(key(UserDefaultKeys::leakProtection)).value_or(false);
    // Leak protection can be changed only with IKEv2, and local network access only if leak
    // protection is on as well. With IKEv2, leak protection stored off and local access stored on,
    // the second box is ticked but disabled, so the earlier choice stays visible.
    if (settings.selectedProtocol() == Settings::ProtocolRawValue::ikev2) {
        leakProtectionCheckmark->setEnabled(true);
        leakProtectionCheckmark->setChecked(leakProtection);
        allowLocalNetworkAccessCheckmark->setChecked(
            defaults.boolean(key(UserDefaultKeys::allowLocalNetworkAccess)).value_or(false));
        allowLocalNetworkAccessCheckmark->setEnabled(leakProtection);
    } else {
        // Shown off while another protocol is chosen; the stored choices stay for IKEv2.
        for (QCheckBox* box : {leakProtectionCheckmark, allowLocalNetworkAccessCheckmark}) {
            box->setEnabled(false);
            box->setChecked(false);
        }
    }
    // On these two generations the section follows the optional flag. With no callback, or a
    // callback that returns no value, it stays as it is. On the other generations it is removed at
    // the first refresh, which is the one in the constructor.
    if (services_.generation == PlatformGeneration::g10_15 ||
        services_.generation == PlatformGeneration::current) {
        if (services_.customLeakProtection) {
            if (const auto flag = services_.customLeakProtection()) showLeakProtection(*flag);
        }
    } else {
        showLeakProtection(false);
    }
    settingsProtocolView->setup();
}

// Works in one direction only: true leaves a section that is still on the page visible, false
// removes it, and after that each further call returns at once, whatever it asks for.
void GeneralSettingsViewController::showLeakProtection(bool show) {
    // A section taken off the page stays off: showing it again would put it back at its old place, over the
    // support section that moved up into that place.
    if (!leakProtectionLaidOut_) return;
    // Hiding alone would leave a gap, because the container's size policy keeps its space. That is
    // why it is also taken out of the layout below.
    leakProtectionContainerView->setVisible(show);
    if (show) return;
    // Taken off the page for good; the support section moves up under the protocol choice.
    rightColumn_->removeWidget(leakProtectionContainerView);
    // Without a parent, Qt no longer deletes the container together with the page. The smart
    // pointer takes over that duty, so it has a single owner and is deleted once. The checkboxes
    // inside live on, and updateControls can still set them.
    leakProtectionContainerView->setParent(nullptr);
    detachedLeakProtection_.reset(leakProtectionContainerView);
    leakProtectionLaidOut_ = false;
}

// Registers or removes the login item first and then reports the choice as an activated or
// deactivated feature. No preference is stored, as updateControls asks the login item for its
// state.
void GeneralSettingsViewController::runAtStartupButtonAction() {
    HV_LOG_VERBOSE("runAtStartupButtonAction(_:)");
    const auto item = services_.loginItemOrCurrent();
    if (runAtStartupCheckmark->checkState() == Qt::Checked) {
        item.enable();
        analytics::FeatureActivatedEvent event(analytics::TrackingFeature::autoAppLaunch);
        services_.send(event);
    } else {
        item.disable();
        analytics::FeatureDeactivatedEvent event(analytics::TrackingFeature::autoAppLaunch);
        services_.send(event);
    }
}

// Stores the choice explicitly, off included. That matters because a missing value is read as on.
void GeneralSettingsViewController::enableUpdatesButtonAction() {
    HV_LOG_VERBOSE("enableUpdatesButtonAction(_:)");
    services_.settingsOrShared().defaults().set(key(UserDefaultKeys::checkForUpdates),
                                                autoUpdateCheckmark->checkState() == Qt::Checked);
}

// Switches the channel and stores the flag together. updateControls reads only the flag, so a
// change to one without the other would leave the box out of step with the channel in use.
// Unticking goes back to the live preset.
void GeneralSettingsViewController::installBetaUpdatesButtonAction(bool on) {
    auto& settings = services_.settingsOrShared();
    // The whole preset: API, update feed, analytics projects and banner zones change together.
    settings.setCurrentChannelConfiguration(on ? HVConstants::betaEnvironment()
                                               : HVConstants::liveEnvironment());
    settings.defaults().set(key(UserDefaultKeys::getBetaUpdates), on);
}

void GeneralSettingsViewController::checkForUpdatesAction() {
    HV_LOG_VERBOSE("checkForUpdatesAction(sender:)");
    if (services_.checkForUpdates) services_.checkForUpdates();
}

// Turning protection off locks the local network box but neither unticks it nor changes its stored
// value, so the earlier choice is back when protection is turned on again. The same rule is
// applied in updateControls, and the two have to agree.
void GeneralSettingsViewController::leakProtectionToggled() {
    const bool on = leakProtectionCheckmark->checkState() == Qt::Checked;
    services_.settingsOrShared().defaults().set(key(UserDefaultKeys::leakProtection), on);
    allowLocalNetworkAccessCheckmark->setEnabled(on);
}

void GeneralSettingsViewController::allowLocalAccessToggled() {
    services_.settingsOrShared().defaults().set(
        key(UserDefaultKeys::allowLocalNetworkAccess),
        allowLocalNetworkAccessCheckmark->checkState() == Qt::Checked);
}

// The order differs by direction so that both events fall within the time consent is given:
// granting stores the consent and sends from the callback, withdrawing sends first and stores
// afterwards.
void GeneralSettingsViewController::usageTrackingAction(bool on) {
    auto& settings = services_.settingsOrShared();
    if (on) {
        // The callback holds its own copy of the services and not the page, so it does not depend
        // on the page still existing when it is called.
        settings.setTrackingConsent(true, [services = services_] {
            analytics::TrackingConsentChangedEvent event(true);
            services.send(event);
        });
    } else {
        // Sent while consent still holds, so the withdrawal itself is reported.
        analytics::TrackingConsentChangedEvent event(false);
        services_.send(event);
        settings.setTrackingConsent(false, [] {});
    }
}

// Forgets the stored window position and size. They are removed before the callback resets the
// detached window, so nothing that runs in it can read the old frame back from these two keys.
void GeneralSettingsViewController::resetViewAction() {
    auto& defaults = services_.settingsOrShared().defaults();
    defaults.remove(key(UserDefaultKeys::windowOrigin));
    defaults.remove(key(UserDefaultKeys::windowSize));
    if (services_.resetDetachedWindowFrame) services_.resetDetachedWindowFrame();
}

void GeneralSettingsViewController::openCopyrightAction() {
    HV_LOG_VERBOSE("openCopyrightAction(sender:)");
    sheet_ = new CopyrightsViewController(this);
    sheet_->present();
}

// Reached from the keyboard shortcut and from the gesture in eventFilter. The flag is set before
// updateTabs, so the rebuilt tabs already take it into account. Outside a tab controller the call
// does nothing.
void GeneralSettingsViewController::enableDebugAction() {
    // The direct parent is tried first. If it is not the controller, the loop climbs one parent at
    // a time and ends at the first match or at the top-level widget, whose parent is null.
    auto* tabs = qobject_cast<SettingsTabViewController*>(parentWidget());
    // The page sits in the tab view's stack: its controller is further up.
    for (QWidget* up = parentWidget(); !tabs && up; up = up->parentWidget())
        tabs = qobject_cast<SettingsTabViewController*>(up);
    if (!tabs) return;
    tabs->isDebug = true;
    tabs->updateTabs();
}

// Alt with a double click on the version number turns on the debug tab. Returning true keeps the
// event from the label, which would otherwise select the word under the pointer, as its text can
// be selected. Without Alt the event goes on and the selection works normally.
bool GeneralSettingsViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == appVersionDataLabel && event->type() == QEvent::MouseButtonDblClick &&
        (static_cast<QMouseEvent*>(event)->modifiers() & Qt::AltModifier)) {
        enableDebugAction();
        return true;
    }
    return SettingsTabChildController::eventFilter(watched, event);
}

}  // namespace hv::ui
