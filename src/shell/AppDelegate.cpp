// Creation, the start-up sequence, the start-up tail after install attribution, and the first-popover gate.
#include "shell/AppDelegate.h"

#include "analytics/AppEvents.h"
#include "analytics/FeedbackApi.h"
#include "analytics/PkgInstallerData.h"
#include "analytics/RateLimitObserver.h"
#include "analytics/TrackingDefaults.h"
#include "analytics/TrackingDefaultsOperations.h"
#include "api/core/Endpoint.h"
#include "foundation/AppNotificationName.h"
#include "foundation/HVConstants.h"
#include "foundation/Keychain.h"
#include "foundation/LoginItem.h"
#include "log/Log.h"
#include "platform/BundleInfo.h"
#include "shell/NetworkProtection.h"

namespace hv::app {

namespace {

// The enum value is the index into the names, so a new AppActivity needs its name at the same
// position. The set is ordered by value: launching and initializingVpnManager print as
// "[launching, initializingVpnManager]".
std::string activitiesText(const std::set<AppActivity>& activities) {
    static constexpr const char* names[] = {"launching", "onboarding", "initializingVpnManager"};
    std::string text = "[";
    for (auto activity : activities) {
        if (text.size() > 1) text += ", ";
        text += names[static_cast<int>(activity)];
    }
    return text + "]";
}

}  // namespace

AppDelegate::AppDelegate(Environment environment) : env_(std::move(environment)) {
    // In the order the application's objects are made: the API facade, the connection manager, the
    // notification delegate, the updater, the logger, the installation tracker.
    api_ = env_.api ? env_.api : &api::API::shared();
    settings_ = env_.settings ? env_.settings : &Settings::shared();
    defaults_ = env_.defaults ? env_.defaults : &UserDefaults::standard();
    center_ = env_.center ? env_.center : &NotificationCenter::defaultCenter();
    tracker_ = env_.tracker ? env_.tracker : analytics::Tracker::shared();
    logger_ = std::make_unique<log::OrvoLogger>();
    installationTracker_ = analytics::InstallationTracker::make();
    if (env_.connection) {
        std::weak_ptr<bool> alive = alive_;
        // The callback may outlive the delegate. alive_ is owned by the delegate alone, so a
        // failed lock means that this is gone.
        env_.connection->whenInitialized([this, alive] {
            if (alive.lock()) removeActivity(AppActivity::initializingVpnManager);
        });
    }
    if (env_.networkProtection) env_.networkProtection->attach(this);
}

AppDelegate::~AppDelegate() {
    // The protection holds a pointer to this delegate from the constructor on; it must be cleared
    // before the members go.
    if (env_.networkProtection) env_.networkProtection->attach(nullptr);
    if (statusTimer_) statusTimer_->invalidate();
}

std::optional<connection::StatusIconState> AppDelegate::statusIconState() const {
    if (!appStatusbar_) return std::nullopt;
    return statusIconState_;
}

// The state is kept even while there is no status item; startupTail hands it over once the item
// exists.
void AppDelegate::setStatusIconState(connection::StatusIconState state) {
    statusIconState_ = state;
    if (appStatusbar_) appStatusbar_->setStatusIconState(state);
}

// Called before the work of a step, so a trace that breaks off ends with the step that was
// running.
void AppDelegate::step(const char* name) {
    if (env_.trace) env_.trace(name);
}

// Runs the synchronous part of the launch. The rest, from the status item to the sign-in, is in
// startupTail, which the answer to fetchInstallAttribution starts.
void AppDelegate::applicationDidFinishLaunching() {
    step("logging");
    // Read before registerDefaults has run, so the fallback for a missing value is given here.
    logger_->setup(true, defaults_->boolean("verboseLogging").value_or(false) ? log::LogLevel::verbose
                                                                              : log::LogLevel::debug);
    step("defaults");
    settings_->registerDefaults();

    step("crashReporting");
    if (env_.crashReporter) env_.crashReporter->start(env_.crashReportingDsn);

    step("appLaunches");
    defaults_->set("appLaunches", defaults_->integer("appLaunches").value_or(0) + 1);

    step("launching");
    // Holds the popover back from here on, even if the connection manager finishes initialising
    // first.
    insertActivity(AppActivity::launching);

    // Main-menu localisation and the accessory activation policy belong to the tray; nothing to do here.
    step("updater");
    const auto channel = settings_->currentChannelConfiguration();
    if (env_.updater) {
        env_.updater->setFeedUrl(url(channel.feed));
        env_.updater->setAutomaticallyChecksForUpdates(defaults_->boolean("checkForUpdates").value_or(true));
    }

    step("token");
    // Also with a token item: the migration then only removes the legacy pair, which would otherwise stay in
    // the preferences in the clear for good.
    settings_->migrateLegacyCredentials();

    step("eventChannels");
    configureEventChannels();

    step("consent");
    // Until the consent step has been finished, the channels are neither started nor stopped here.
    if (defaults_->boolean("trackingConsentStepFinished").value_or(false)) {
        if (defaults_->boolean("trackingConsent").value_or(false)) {
            tracker_->event()->start();
            tracker_->serviceQuality()->start();
        } else {
            tracker_->stop();
        }
    }

    step("installerData");
    analytics::PkgInstallerDataFile installerData(analytics::PkgInstallerDataFile::defaultRelativePath,
                                                  env_.cacheHome);
    // The file is deleted unread; the attribution below works from the stored "cid" instead.
    if (installerData.fileExists()) installerData.deleteFile();

    step("distinctId");
    tracker_->event()->distinctId = settings_->installerDistinctId();

    step("loginItem");
    if (defaults_->boolean("clientFirstStart").value_or(true)) LoginItem::current().enable();

    step("updateCheck");
    checkForUpdateOnFirstStart();

    step("api");
    // Has to come before the tail, whose status request and sign-in go through this facade.
    api_->configure(api::ApiVersion::v1, HVConstants::consumerKey(), HVConstants::consumerSecret(),
                    HVConstants::partnersId, settings_->clientIdentifier(), tokenKeychainService,
                    HVConstants::filterIds(), channel.apiUrl);

    step("observers");
    rateLimitedToken_ = center_->addObserver("RateLimited", analytics::RateLimitObserver::onRateLimited);
    std::weak_ptr<bool> alive = alive_;
    sleepToken_ =
        center_->addObserver(analytics::WorkspaceNotification::willSleep, [this, alive](const Notification&) {
            if (alive.lock()) willEnterSleep();
        });
    wakeToken_ =
        center_->addObserver(analytics::WorkspaceNotification::didWake, [this, alive](const Notification&) {
            if (alive.lock()) didWakeFromSleep();
        });

    step("attribution");
    fetchInstallAttribution();

    step("hotspotCounters");
    analytics::resetHotspotCounters(*defaults_);
}

// Gives both channels the same batch size and base URL, but each its own token from the current
// channel configuration.
void AppDelegate::configureEventChannels() {
    const auto channel = settings_->currentChannelConfiguration();
    const auto stored = defaults_->integer("batchSize").value_or(0);
    // A stored size from 1 to 100 is used as it is; a missing one reads as 0 and, like 250,
    // becomes 10.
    const std::uint64_t batchSize = stored >= 1 && stored <= 100 ? static_cast<std::uint64_t>(stored) : 10;
    tracker_->event()->setMaximumNumberOfEvents(batchSize);
    tracker_->event()->update(env_.analyticsBaseUrl, HVConstants::eventTrackingToken(channel.eventTracking));
    tracker_->serviceQuality()->setMaximumNumberOfEvents(batchSize);
    tracker_->serviceQuality()->update(env_.analyticsBaseUrl,
                                       HVConstants::serviceQualityToken(channel.serviceQualitytracking));
}

// Looks up the click already stored under "cid", or creates one when there is none. Both callbacks
// go on to startupTail even without an item, so a failed attribution does not stop the launch.
void AppDelegate::fetchInstallAttribution() {
    auto session = env_.attributionSession ? env_.attributionSession : std::make_shared<HttpSession>();
    auto feedback = std::make_shared<analytics::FeedbackApi>(
        env_.attributionUrl, std::map<std::string, std::string>{{"resolve", "1"}}, std::move(session));
    std::weak_ptr<bool> alive = alive_;
    const auto clickId = defaults_->string("cid").value_or("");
    if (!clickId.empty()) {
        // Capturing feedback keeps the request object alive until its answer has arrived.
        feedback->fetchClick(clickId, [this, alive, feedback](std::optional<analytics::FeedbackItem> item) {
            if (!alive.lock()) return;
            if (item) analytics::TrackingDefaults::shared().feedbackData = std::move(item);
            startupTail();
        });
    } else {
        feedback->createClick([this, alive, feedback](std::optional<analytics::FeedbackItem> item) {
            if (!alive.lock()) return;
            if (item) {
                // The id is stored before the item is moved away; the next launch then takes the
                // fetchClick branch.
                defaults_->set("cid", item->clickId);
                analytics::TrackingDefaults::shared().feedbackData = std::move(item);
            }
            startupTail();
        });
    }
}

void AppDelegate::startupTail() {
    // A repeated call would create a second status item and sign in again.
    if (startupTailRan_) return;
    startupTailRan_ = true;
    step("remoteNotifications");
    // Push registration has no desktop counterpart: registering is only logged, as are its answers.
    HV_LOG_DEBUG("Registered for remote notifications: badge, sound, alert");

    step("appUpdated");
    // The check also records the version the application was updated from.
    if (analytics::AppUpdatedEvent::isAppUpdated()) analytics::AppUpdatedEvent().track();

    step("statusbar");
    if (env_.makeStatusbar) appStatusbar_ = env_.makeStatusbar();
    // An icon state set before the status item existed (the tunnel's, from the connection manager).
    if (appStatusbar_ && statusIconState_ != connection::StatusIconState::normal)
        appStatusbar_->setStatusIconState(statusIconState_);
    // The gate is tried again because activities that ended before the status item existed could
    // not open the popover.
    currentActivitiesChanged();

    step("status");
    std::weak_ptr<bool> alive = alive_;
    api_->getStatus([this, alive](api::Result<api::Status> result) {
        if (!alive.lock()) return;
        // The status is applied first, and the sign-in follows whether the request succeeded or
        // failed.
        updateStatus(result);
        loginWithKeychainData();
    });
}

void AppDelegate::setInActivity(bool inActivity, bool silent) {
    HV_LOG_VERBOSE("setInActivity(_:silent:) " + std::string(inActivity ? "true" : "false"));
    const bool changed = inActivity_ != inActivity;
    inActivity_ = inActivity;
    // Posted after the value is stored, so observers that read inActivity() see the new one.
    // Setting the same value again posts nothing, and silent suppresses the post for a real
    // change.
    if (changed && !silent)
        center_->post(std::string(rawValue(AppNotificationName::inActivityChanged)), this);
}

void AppDelegate::insertActivity(AppActivity activity) {
    currentActivities_.insert(activity);
    currentActivitiesChanged();
}

// Removing an activity that is not in the set changes nothing, but the popover gate is still
// checked.
void AppDelegate::removeActivity(AppActivity activity) {
    currentActivities_.erase(activity);
    currentActivitiesChanged();
}

void AppDelegate::currentActivitiesChanged() {
    HV_LOG_VERBOSE("currentActivities " + activitiesText(currentActivities_));
    showPopoverAfterLaunch();
}

// Opens the first popover once per run. It needs a status item that does not allow popovers yet
// and an empty activity set, so whichever activity ends last triggers it. With launching gone but
// initializingVpnManager left, the call returns early and the later removal opens it.
void AppDelegate::showPopoverAfterLaunch() {
    HV_LOG_VERBOSE("showPopoverAfterLaunch()");
    if (!appStatusbar_ || appStatusbar_->canShowPopover() || didFinishLaunching_ ||
        !currentActivities_.empty())
        return;
    // Set before the status item is touched, so a call that comes back here from showPopover
    // returns at the check above.
    didFinishLaunching_ = true;
    appStatusbar_->setCanShowPopover(true);
    appStatusbar_->setStatusButtonEnabled(true);
    appStatusbar_->showPopover();
}

// Called on each launch, and does no more than log when there is no updater.
void AppDelegate::checkForUpdateOnFirstStart() {
    if (env_.updater) env_.updater->checkForUpdatesInBackground();
    HV_LOG_DEBUG("Started update check.");
}

}  // namespace hv::app
