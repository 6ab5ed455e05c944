/*
 * Lets a tester switch the running application to other update feeds, tracking projects and hosts,
 * and offers test actions such as a crash or a full reset. Most edits follow one path: fetch the
 * channel configuration, change one part, store it, then pass the change on to what is already
 * running. The pop-ups are filled again from the stored state afterwards, so they show what was
 * kept. The text fields are checked against the values last shown, which viewWillAppear() records
 * and onTextDidEndEditing() updates. Changes of logging and support reports end in an alert whose
 * dismissal closes the settings window.
 */
#include "ui/settings/DebugSettingsViewController.h"

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QGridLayout>
#include <QRegularExpression>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "analytics/Tracker.h"
#include "api/core/API.h"
#include "api/core/Endpoint.h"
#include "foundation/HVConstants.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaultKeys.h"
#include "log/Log.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/settings/ScaledFont.h"

namespace hv::ui {

namespace {
// Ties a pop-up's text to its value. chosen() finds the value again by this text, so the titles
// within one table must differ.
template <typename T>
struct Titled {
    const char* title;
    T value;
};
const Titled<UpdateFeed> kFeeds[] = {{"Dev", UpdateFeed::dev},
                                     {"Beta", UpdateFeed::beta},
                                     {"Beta RC", UpdateFeed::betaRC},
                                     {"Live", UpdateFeed::live},
                                     {"Live RC", UpdateFeed::liveRC}};
const Titled<TrackingProject::Event> kEvents[] = {{"Dev", TrackingProject::Event::dev},
                                                  {"Beta", TrackingProject::Event::beta},
                                                  {"Live", TrackingProject::Event::live}};
const Titled<TrackingProject::ServiceQuality> kQualities[] = {
    {"Staging", TrackingProject::ServiceQuality::staging}, {"Live", TrackingProject::ServiceQuality::live}};
// These have no titles of their own: the pop-up shows the raw values, and updateEnvironment()
// parses the shown text back.
const ExperimentionEnvironment kEnvironments[] = {
    ExperimentionEnvironment::test, ExperimentionEnvironment::beta, ExperimentionEnvironment::alpha,
    ExperimentionEnvironment::release};

// The entry just added is at count() - 1: for betaRC the third item is added, the count is 3 and
// index 2 is selected. If no entry matches, the first item stays selected, as Qt selects the first
// item added to an empty pop-up.
template <typename T, std::size_t N>
void fill(QComboBox* popup, const Titled<T> (&entries)[N], T selected) {
    popup->clear();
    for (const auto& entry : entries) {
        popup->addItem(QString::fromLatin1(entry.title));
        if (entry.value == selected) popup->setCurrentIndex(popup->count() - 1);
    }
}

// Gives no value when nothing is selected or the text is not in the table. The handlers of the
// feed and tracking pop-ups answer that by going back to the live environment.
template <typename T, std::size_t N>
std::optional<T> chosen(const QComboBox* popup, const Titled<T> (&entries)[N]) {
    if (popup->currentIndex() < 0) return std::nullopt;
    for (const auto& entry : entries) {
        if (popup->currentText() == QLatin1String(entry.title)) return entry.value;
    }
    return std::nullopt;
}

}  // namespace

DebugSettingsViewController::DebugSettingsViewController(SettingsServices services, QWidget* parent)
    : SettingsTabChildController(parent), services_(std::move(services)) {
    HV_LOG_VERBOSE("viewDidLoad()");
    setObjectName(QStringLiteral("DebugSettingsViewController"));
    // Has to run first, as the lines after it write into the widgets it creates.
    buildView();
    appNameDataLabel->setText(GeneralSettingsViewModel::appName());
    appVersionDataLabel->setText(FormattedAppVersionUseCase().formattedVersion());
    appVersionTitleLabel->setText(
        L(QStringLiteral("DebugSettingsViewControllerAppVersion"), QStringLiteral("Version:")));
    fillChannelButtons();
    fillExperimentation();
}

void DebugSettingsViewController::buildView() {
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(20, 16, 20, 16);
    columns->setSpacing(24);
    auto* left = new QVBoxLayout;
    // Its own spacing: a nested layout takes its parent's (the columns' 24), which spread the form out.
    left->setSpacing(8);
    columns->addLayout(left, 1);
    appNameDataLabel = new QLabel(this);
    QFont bold = appNameDataLabel->font();
    bold.setBold(true);
    appNameDataLabel->setFont(bold);
    appVersionTitleLabel = new QLabel(this);
    appVersionDataLabel = new QLabel(this);
    auto* version = new QHBoxLayout;
    version->addWidget(appVersionTitleLabel);
    version->addWidget(appVersionDataLabel, 1);
    left->addWidget(appNameDataLabel);
    left->addLayout(version);

    auto* form = new QFormLayout;
    updateFeedButton = new QComboBox(this);
    eventTrackingButton = new QComboBox(this);
    serviceQualityButton = new QComboBox(this);
    experimentationButton = new QComboBox(this);
    // Makes one framed text field. The form gets the wrapper, while the page keeps the line edit
    // inside it, which carries the text and the signals.
    auto wrapped = [this] {
        auto* wrapper = new HVTextFieldWrapper(this);
        wrapper->observer = this;
        wrapper->setMinimumHeight(26);
        wrapper->setCornerRadius(4);
        setBackgroundColor(wrapper, Colors::surface());
        return wrapper;
    };
    auto* apiUrl = wrapped();
    auto* dipApiUrl = wrapped();
    auto* dipApiAuth = wrapped();
    auto* batchSize = wrapped();
    apiUrlTextField = apiUrl->textField();
    dipApiUrlTextField = dipApiUrl->textField();
    dipApiAuthTextField = dipApiAuth->textField();
    // Masks the display only; text() still returns what was typed, so the comparison with the
    // shown value works as for the other fields.
    dipApiAuthTextField->setEchoMode(QLineEdit::Password);
    trackingBatchSizeTextField = batchSize->textField();
    form->addRow(QStringLiteral("Update feed"), updateFeedButton);
    form->addRow(QStringLiteral("Event tracking"), eventTrackingButton);
    form->addRow(QStringLiteral("Service quality"), serviceQualityButton);
    form->addRow(QStringLiteral("Experiments"), experimentationButton);
    form->addRow(QStringLiteral("API host"), apiUrl);
    form->addRow(QStringLiteral("Dedicated-IP host"), dipApiUrl);
    form->addRow(QStringLiteral("Dedicated-IP auth"), dipApiAuth);
    form->addRow(QStringLiteral("Batch size"), batchSize);
    left->addLayout(form);
    hostErrorLabel = new QLabel(this);
    hostErrorLabel->setWordWrap(true);
    QPalette error = hostErrorLabel->palette();
    error.setColor(QPalette::WindowText, Qt::red);
    hostErrorLabel->setPalette(error);
    hostErrorLabel->hide();
    left->addWidget(hostErrorLabel);
    verboseLogging = new QCheckBox(QStringLiteral("Verbose logging"), this);
    left->addWidget(verboseLogging);
    auto* actions = new QGridLayout;
    crashButton = new QPushButton(QStringLiteral("Crash"), this);
    rateLimitButton = new QPushButton(QStringLiteral("Rate-limit all (30 s)"), this);
    sendCSIButton = new QPushButton(QStringLiteral("Send CSI"), this);
    resetAllButton = new QPushButton(QStringLiteral("Reset all"), this);
    actions->addWidget(crashButton, 0, 0);
    actions->addWidget(rateLimitButton, 0, 1);
    actions->addWidget(sendCSIButton, 1, 0);
    actions->addWidget(resetAllButton, 1, 1);
    left->addLayout(actions);
    left->addStretch(1);
    debugLogTextView = new QPlainTextEdit(this);
    debugLogTextView->setReadOnly(true);
    debugLogTextView->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = scaledFont(font(), 0.85);
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    debugLogTextView->setFont(mono);
    columns->addWidget(debugLogTextView, 1);

    // activated comes only from the user's choice, not from setCurrentIndex(). The handlers can
    // therefore fill the pop-ups again without calling themselves; clicked on the checkbox
    // likewise ignores setChecked().
    connect(updateFeedButton, &QComboBox::activated, this, [this] { updateFeedChangedAction(); });
    connect(eventTrackingButton, &QComboBox::activated, this, [this] { eventProjectChangedAction(); });
    connect(serviceQualityButton, &QComboBox::activated, this,
            [this] { serviceQualityProjectChangedAction(); });
    connect(experimentationButton, &QComboBox::activated, this, [this] { updateEnvironment(); });
    connect(verboseLogging, &QCheckBox::clicked, this, [this] { verboseLoggingChanged(); });
    connect(crashButton, &QPushButton::clicked, this, [this] { crashAppAction(); });
    connect(rateLimitButton, &QPushButton::clicked, this, [this] { rateLimitAllAction(); });
    connect(sendCSIButton, &QPushButton::clicked, this, [this] { sendCSIAction(); });
    connect(resetAllButton, &QPushButton::clicked, this, [this] { resetAllButtonAction(); });
    // One handler serves all four fields and tells them apart by the pointer, which each
    // connection captures by value.
    for (QLineEdit* field :
         {apiUrlTextField, dipApiUrlTextField, dipApiAuthTextField, trackingBatchSizeTextField})
        connect(field, &QLineEdit::editingFinished, this, [this, field] { onTextDidEndEditing(field); });
}

// Reads the stored configuration anew and sets all three pop-ups, because a fall back to the live
// environment can change more than the one the user touched.
void DebugSettingsViewController::fillChannelButtons() {
    const auto channel = services_.settingsOrShared().currentChannelConfiguration();
    fill(updateFeedButton, kFeeds, channel.feed);
    fill(eventTrackingButton, kEvents, channel.eventTracking);
    fill(serviceQualityButton, kQualities, channel.serviceQualitytracking);
}

void DebugSettingsViewController::fillExperimentation() {
    experimentationButton->clear();
    const auto stored = services_.settingsOrShared().experimentationEnvironment();
    for (auto environment : kEnvironments) {
        const auto raw = rawValue(environment);
        // The length is passed along, so the raw value needs no terminating zero.
        experimentationButton->addItem(QString::fromLatin1(raw.data(), qsizetype(raw.size())));
        if (environment == stored) experimentationButton->setCurrentIndex(experimentationButton->count() - 1);
    }
}

// The fields are filled before the base class handles the event. A spontaneous show, such as
// restoring a minimised window, skips the filling and so leaves a half-typed entry alone.
void DebugSettingsViewController::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) viewWillAppear();
    SettingsTabChildController::showEvent(event);
    if (event->spontaneous()) return;
    HV_LOG_VERBOSE("viewDidAppear()");
    // A snapshot taken at each show; lines logged later appear only when the page is shown again.
    debugLogTextView->setPlainText(services_.inMemoryLog ? QString::fromStdString(services_.inMemoryLog())
                                                         : QString());
}

void DebugSettingsViewController::hideEvent(QHideEvent* event) {
    SettingsTabChildController::hideEvent(event);
    // Drops the copy of the log while the page is hidden; the next show fetches a new one.
    if (!event->spontaneous()) debugLogTextView->clear();
}

// The shown values are recorded together with the fields, as they are what an edit is compared
// with and what a refused or emptied field goes back to.
void DebugSettingsViewController::viewWillAppear() {
    auto& settings = services_.settingsOrShared();
    const auto channel = settings.currentChannelConfiguration();
    shownApiHost_ = QString::fromStdString(channel.apiUrl.api()->currentHost());
    shownDipHost_ = QString::fromStdString(channel.apiUrl.dipApi()->currentHost());
    shownDipAuth_ = QString::fromStdString(channel.apiUrl.dipApi()->auth());
    apiUrlTextField->setText(shownApiHost_);
    dipApiUrlTextField->setText(shownDipHost_);
    dipApiAuthTextField->setText(shownDipAuth_);
    hostErrorLabel->hide();
    fillChannelButtons();
    verboseLogging->setChecked(
        settings.defaults().boolean(std::string(rawValue(UserDefaultKeys::verboseLogging))).value_or(false));
    const auto size =
        settings.defaults().integer(std::string(rawValue(UserDefaultKeys::batchSize))).value_or(0);
    // Only the display falls back to 10, nothing is stored: a missing value reads as 0 and shows
    // 10, a stored 250 shows 10, a stored 40 shows 40.
    trackingBatchSizeTextField->setText(QString::number(size >= 1 && size <= 100 ? size : 10));
}

// Each part between dots has 1 to 63 characters (1 + 61 + 1) and neither starts nor ends with a
// hyphen; the whole has at most 253. "api-1.test" passes, while "-api", "host:443" and "host/path"
// fail, as does empty text, since a first character is required.
bool DebugSettingsViewController::isBareHostName(const QString& text) {
    static const QRegularExpression host(QStringLiteral(
        "^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return text.size() <= 253 && host.match(text).hasMatch();
}

// The batch size is handled on its own and returns early. The other three fields share the steps
// after it: restore if empty, stop if unchanged, check, store, and only then record the new text
// as shown.
void DebugSettingsViewController::onTextDidEndEditing(QLineEdit* field) {
    auto& settings = services_.settingsOrShared();
    const QString text = field->text();
    if (field == trackingBatchSizeTextField) {
        std::uint64_t n = 0;
        const std::string digits = text.toStdString();
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The whole text must be a number: "12a" stops before the a and is refused, and a value
        // too large for 64 bits comes back as an error.
        const bool read = !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
        auto tracker = services_.tracker ? services_.tracker : analytics::Tracker::shared();
        if (read) {
            // Keeps the size within 1 to 100: 0 becomes 1, 250 becomes 100, 40 stays.
            const std::uint64_t size = n == 0 ? 1 : std::min<std::uint64_t>(n, 100);
            settings.setBatchSize(size);
            // The running trackers get the same size as the settings, so it applies without a
            // restart.
            tracker->event()->setMaximumNumberOfEvents(size);
            tracker->serviceQuality()->setMaximumNumberOfEvents(size);
        }
        // Shows the size in force, which also replaces refused or clamped input.
        field->setText(QString::number(tracker->event()->maximumNumberOfEvents()));
        return;
    }
    // Points at the remembered text of the edited field, so the steps below need no case for each
    // field; an unknown field gives null and is ignored.
    QString* shown = field == apiUrlTextField       ? &shownApiHost_
                     : field == dipApiUrlTextField  ? &shownDipHost_
                     : field == dipApiAuthTextField ? &shownDipAuth_
                                                    : nullptr;
    if (!shown) return;
    // An empty field means the edit is given up, so no host and no authorisation can be set to
    // empty here.
    if (text.isEmpty()) {
        field->setText(*shown);
        return;
    }
    // editingFinished comes with Return and again when the focus leaves, so the same text may
    // arrive twice; storing it and clearing the caches once is enough.
    if (text == *shown) return;
    // The hosts re-point every signed request, the sign-in token's included: only a bare host name is taken.
    if (field != dipApiAuthTextField && !isBareHostName(text)) {
        hostErrorLabel->setText(
            L(QStringLiteral("DebugSettingsViewControllerHostRefused"),
              QStringLiteral("Only a host name is taken here, without scheme, path, user or port.")));
        hostErrorLabel->show();
        field->setText(*shown);
        return;
    }
    hostErrorLabel->hide();
    auto channel = settings.currentChannelConfiguration();
    if (field == apiUrlTextField) {
        channel.apiUrl.api()->setHost(text.toStdString());
        // The banner zones are updated after the new host is set and before the channel is stored,
        // so that the stored configuration carries both.
        channel.updateBannerZonesForApi();
        settings.setCurrentChannelConfiguration(channel);
        if (services_.clearLocationCaches) services_.clearLocationCaches();
        HV_LOG_INFO("API host changed to " + text.toStdString());
    } else if (field == dipApiUrlTextField) {
        channel.apiUrl.dipApi()->setHost(text.toStdString());
        settings.setCurrentChannelConfiguration(channel);
        HV_LOG_INFO("Dedicated-IP host changed to " + text.toStdString());
    } else {
        channel.apiUrl.dipApi()->setAuth(text.toStdString());
        settings.setCurrentChannelConfiguration(channel);
        // Unlike the host changes, this entry leaves out the new value, which is a credential and
        // must not get into the log.
        HV_LOG_INFO("Dedicated-IP authorisation changed");
    }
    *shown = text;
}

// Stores the feed in the channel and, next to it, the separate preference for beta updates. That
// preference is true for Beta alone; Beta RC stores false like the rest.
void DebugSettingsViewController::updateFeedChangedAction() {
    auto& settings = services_.settingsOrShared();
    const std::string getBeta(rawValue(UserDefaultKeys::getBetaUpdates));
    if (const auto feed = chosen(updateFeedButton, kFeeds)) {
        auto channel = settings.currentChannelConfiguration();
        channel.feed = *feed;
        settings.setCurrentChannelConfiguration(channel);
        settings.defaults().set(getBeta, *feed == UpdateFeed::beta);
    } else {
        // Replaces the whole channel configuration, hosts and tracking projects included, not just
        // the feed.
        settings.setCurrentChannelConfiguration(HVConstants::liveEnvironment());
        settings.defaults().set(getBeta, false);
    }
    fillChannelButtons();
}

void DebugSettingsViewController::eventProjectChangedAction() {
    auto& settings = services_.settingsOrShared();
    if (const auto project = chosen(eventTrackingButton, kEvents)) {
        auto channel = settings.currentChannelConfiguration();
        channel.eventTracking = *project;
        settings.setCurrentChannelConfiguration(channel);
    } else {
        settings.setCurrentChannelConfiguration(HVConstants::liveEnvironment());
    }
    auto tracker = services_.tracker ? services_.tracker : analytics::Tracker::shared();
    // The token is looked up from the configuration as stored, so this one call fits both branches
    // above, and the running tracker switches project at once.
    tracker->event()->update(
        HVConstants::trackingBaseUrl(),
        HVConstants::eventTrackingToken(settings.currentChannelConfiguration().eventTracking));
    fillChannelButtons();
}

// Works like the event project's handler, but for the service quality tracker and its own token.
void DebugSettingsViewController::serviceQualityProjectChangedAction() {
    auto& settings = services_.settingsOrShared();
    if (const auto project = chosen(serviceQualityButton, kQualities)) {
        auto channel = settings.currentChannelConfiguration();
        channel.serviceQualitytracking = *project;
        settings.setCurrentChannelConfiguration(channel);
    } else {
        settings.setCurrentChannelConfiguration(HVConstants::liveEnvironment());
    }
    auto tracker = services_.tracker ? services_.tracker : analytics::Tracker::shared();
    tracker->serviceQuality()->update(
        HVConstants::trackingBaseUrl(),
        HVConstants::serviceQualityToken(settings.currentChannelConfiguration().serviceQualitytracking));
    fillChannelButtons();
}

// A text that is no known raw value leaves the stored environment as it is; there is no fall back
// to a default here.
void DebugSettingsViewController::updateEnvironment() {
    if (experimentationButton->currentIndex() < 0) return;
    if (const auto environment =
            experimentionEnvironmentFromRawValue(experimentationButton->currentText().toStdString()))
        services_.settingsOrShared().setExperimentationEnvironment(*environment);
}

void DebugSettingsViewController::verboseLoggingChanged() {
    const bool verbose = verboseLogging->checkState() == Qt::Checked;
    services_.settingsOrShared().defaults().set(std::string(rawValue(UserDefaultKeys::verboseLogging)),
                                                verbose);
    if (services_.setVerboseLogging) services_.setVerboseLogging(verbose);
    // Locked until the alert is dismissed, so that a second click cannot queue another alert.
    verboseLogging->setEnabled(false);
    // Lets the click's handling finish before the alert opens. With the page as the timer's
    // context, the call is dropped if the page is destroyed first. The visibility test is needed
    // because showAlert() returns without calling the callback when the window is hidden.
    QTimer::singleShot(0, this, [this, verbose] {
        // No window to tell it in: the change stands and the checkbox is usable again.
        if (!window()->isVisible()) return verboseLogging->setEnabled(true);
        showAlert(QStringLiteral("Logging Changed"),
                  QStringLiteral("Logging was switched to:\n") +
                      (verbose ? QStringLiteral("Verbose") : QStringLiteral("Debug")) +
                      QStringLiteral("\n Change will be valid for the next app launch."),
                  {}, [this](bool) {
                      verboseLogging->setEnabled(true);
                      closeSettingsWindow();
                  });
    });
}

// The crash callback and the log get the message before abort(), which ends the process without
// running destructors or exit handlers.
void DebugSettingsViewController::crashAppAction() {
    const std::string message = "This is a test crash";
    if (services_.crash) services_.crash(message);
    HV_LOG_ERROR(message);
    std::abort();
}

void DebugSettingsViewController::rateLimitAllAction() {
    rateLimitButton->setEnabled(false);
    api::API& api = services_.api ? *services_.api : api::API::shared();
    // The button's label names the duration in seconds, so a change of rateLimitDuration needs a
    // new label as well.
    for (const auto endpoint : api::allEndpoints) api.setRateLimit(endpoint, rateLimitDuration.count());
    rateLimitButton->setEnabled(true);
}

void DebugSettingsViewController::sendCSIAction() {
    sendCSIButton->setEnabled(false);
    if (!services_.sendSupportReport) return;
    // The answer may arrive after the page was destroyed; the guarded pointer turns null then,
    // where a plain this would dangle.
    QPointer<DebugSettingsViewController> self(this);
    services_.sendSupportReport([self](std::optional<std::string> code, std::optional<std::string> error) {
        QTimer::singleShot(0, self, [self, code, error] {
            if (!self || !self->window()->isVisible()) return;
            QString text;
            QString address;
            // A code wins over an error if both are given; with neither, the text names an unknown
            // reason.
            if (code) {
                text = QStringLiteral("CSI ID: ") + QString::fromStdString(*code) +
                       QStringLiteral("\nThe id was copied to the clipboard.");
                QGuiApplication::clipboard()->clear();
                QGuiApplication::clipboard()->setText(QString::fromStdString(*code));
                // The link is offered only if the site and the code together form a strictly valid
                // https address. A code with a space in it, for instance, fails the strict parse,
                // and the alert then has the OK button alone.
                const QString candidate = QString::fromStdString(self->services_.supportReportSite + *code);
                if (QUrl(candidate, QUrl::StrictMode).isValid() &&
                    candidate.startsWith(QLatin1String("https://")))
                    address = candidate;
            } else if (error) {
                text = QStringLiteral("Sending failed.\n") + QString::fromStdString(*error);
            } else {
                text = QStringLiteral("Sending failed.\nUnknown Reason");
            }
            self->showAlert(QStringLiteral("CSI Report"), text,
                            address.isEmpty() ? QString() : QStringLiteral("Open Report"),
                            [self, address](bool second) {
                                if (!self) return;
                                if (second && self->services_.openUrl)
                                    self->services_.openUrl(address.toStdString());
                                self->sendCSIButton->setEnabled(true);
                                self->closeSettingsWindow();
                            });
        });
    });
}

// The steps below do not wait for one another: the sign-out is started, the profile and the
// preferences are removed straight away, and two timers decide when to quit. What runs later
// captures no pointer to the page, since closing the window may destroy it.
void DebugSettingsViewController::resetAllButtonAction() {
    HV_LOG_INFO("Reset all");
    closeSettingsWindow();
    // The account token goes at once: a sign-out that is never answered must not leave it behind.
    if (services_.deleteAccountToken) services_.deleteAccountToken();
    // Quits one second after the action once the sign-out was answered, at the latest after the wait.
    struct Progress {
        bool answered = false, secondPassed = false, quit = false;
    };
    // Shared by the sign-out's answer and both timers, all of which outlive this function.
    auto progress = std::make_shared<Progress>();
    auto quit = [terminate = services_.terminate, progress] {
        // Up to three paths can lead here; exchange() lets only the first one terminate.
        if (std::exchange(progress->quit, true)) return;
        if (terminate) terminate();
    };
    // The application object is the timers' context, so they still fire when the page is gone.
    auto* guard = QCoreApplication::instance();
    if (services_.logout) {
        services_.logout([progress, quit, guard] {
            progress->answered = true;
            // An answer before the first timer only sets the flag, and that timer then quits. A
            // later answer finds secondPassed set and quits itself, by way of the event loop
            // rather than from inside the sign-out's callback.
            if (progress->secondPassed) QTimer::singleShot(0, guard, quit);
        });
    } else {
        // With no sign-out to wait for, the first timer is enough to quit.
        progress->answered = true;
    }
    if (services_.removeVpnProfile) services_.removeVpnProfile();
    services_.settingsOrShared().resetAllDefaults();
    QTimer::singleShot(terminateDelay, guard, [progress, quit] {
        progress->secondPassed = true;
        if (progress->answered) quit();
    });
    // The last resort for a sign-out that gets no answer: it quits without looking at answered,
    // and does nothing if quitting has already begun.
    QTimer::singleShot(logoutWait, guard, quit);
}

// A page without a parent is its own window and is left open.
void DebugSettingsViewController::closeSettingsWindow() {
    if (window() != this) window()->close();
}

// Opens the alert without blocking and reports through dismissed whether the second button was
// clicked. If the window is hidden, nothing opens and dismissed is not called, so callers must not
// count on it.
void DebugSettingsViewController::showAlert(const QString& message, const QString& text,
                                            const QString& secondButton,
                                            std::function<void(bool second)> dismissed) {
    if (!window()->isVisible()) return;
    auto* box = new QMessageBox(QMessageBox::Information, message, message, QMessageBox::NoButton, window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setInformativeText(text);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* second =
        secondButton.isEmpty() ? nullptr : box->addButton(secondButton, QMessageBox::ActionRole);
    // With no second button the result is false. Reading clickedButton() here is fine although the
    // box deletes itself on close, as Qt defers that deletion to the event loop.
    connect(box, &QMessageBox::finished, this,
            [box, second, dismissed] { dismissed(second && box->clickedButton() == second); });
    alert_ = box;
    box->open();
}

}  // namespace hv::ui
