/*
 * Runs one analytics channel: it adds device, app, location and time properties to each event,
 * passes the event to the current KPI client and flushes the queue when submissions pause.
 * update() creates the client, and can be called again to switch address or token. The repeating
 * idle timer is restarted by start(), submit() and waking, and ended by stop() and sleep. The
 * tracker must be owned by a shared_ptr, because the timer reaches it through weak_from_this().
 */
#include "analytics/KPITracker.h"

#include <cmath>

#include "analytics/TrackingSources.h"
#include "foundation/HvHelpers.h"
#include "log/Log.h"
#include "platform/BundleInfo.h"
#include "platform/MainQueue.h"

namespace hv::analytics {

HttpSessionConfiguration analyticsSessionConfiguration() {
    HttpSessionConfiguration configuration;
    configuration.requestTimeout = std::chrono::seconds(60);
    configuration.resourceTimeout = std::chrono::minutes(10);
    return configuration;
}

// Trackers given no session of their own share this one, created on the first call.
std::shared_ptr<HttpSession> sharedAnalyticsSession() {
    static const auto session = std::make_shared<HttpSession>(analyticsSessionConfiguration());
    return session;
}

KPITracker::KPITracker(std::string queueName, KPITrackerStorage storage)
    : queueName_(std::move(queueName)), storage_(std::move(storage)) {
    if (!storage_.defaults) storage_.defaults = &UserDefaults::standard();
    if (!storage_.session) storage_.session = sharedAnalyticsSession();
    if (!storage_.workspace) storage_.workspace = &NotificationCenter::defaultCenter();
    // Comes last because it dereferences storage_.workspace, which the lines above fill in when
    // the caller left it null.
    observeWorkspace();
}

KPITracker::~KPITracker() {
    if (idelTimer_) idelTimer_->invalidate();
}

void KPITracker::observeWorkspace() {
    // The tokens go with the tracker, so `this` is never called after it.
    willSleepToken_ = storage_.workspace->addObserver(WorkspaceNotification::willSleep,
                                                      [this](const Notification&) { willEnterSleep(); });
    didWakeToken_ = storage_.workspace->addObserver(WorkspaceNotification::didWake,
                                                    [this](const Notification&) { didWakeFromSleep(); });
}

void KPITracker::update(const std::string& baseURL, const std::string& token) {
    HV_LOG_VERBOSE("update(baseURL:token:)");
    // The old client takes no more events once replaced. The new one uses the same queue name, so
    // it loads the list stored there.
    if (tracker_) tracker_->optOut();
    tracker_ = KPI::make(baseURL, token, queueName_, *storage_.defaults, storage_.session);
    // A new client begins with its own default of 10, so the tracker's limit has to be applied
    // again.
    tracker_->setMaximumNumberOfEvents(static_cast<std::int64_t>(maximumNumberOfEvents_));
}

void KPITracker::setMaximumNumberOfEvents(std::uint64_t value) {
    maximumNumberOfEvents_ = value;
    if (tracker_) tracker_->setMaximumNumberOfEvents(static_cast<std::int64_t>(value));
}

void KPITracker::start() {
    HV_LOG_VERBOSE("start()");
    startIdleTimer();
    if (tracker_) tracker_->optIn();
}

// The client is kept, so start() can opt it in again without another update().
void KPITracker::stop() {
    HV_LOG_VERBOSE("stop()");
    if (tracker_) tracker_->optOut();
    if (idelTimer_) idelTimer_->invalidate();
}

// The event is changed in place, so the caller sees the added properties; the client then gets a
// copy.
void KPITracker::submit(BaseClientEvent& event, Callback callback) {
    HV_LOG_VERBOSE("submit(event:callback:)");
    addSuperProperties(event);
    startIdleTimer();
    // Before the first update() the event goes nowhere and its callback does not run, whereas
    // flush() calls back at once with no error.
    if (!tracker_) return;
    tracker_->track(event, std::move(callback));
}

void KPITracker::startIdleTimer() {
    HV_LOG_VERBOSE("startIdleTimer()");
    // Ending the old timer first leaves one timer running and starts the interval over, so steady
    // submissions keep postponing the idle flush.
    if (idelTimer_) idelTimer_->invalidate();
    // The timer does not keep the tracker alive, and firing after its end does nothing.
    std::weak_ptr<KPITracker> weak = weak_from_this();
    idelTimer_ = Timer::scheduled(MainQueue::shared(), idleInterval, true, [weak](Timer&) {
        if (auto self = weak.lock()) self->idleTimerFired();
    });
}

void KPITracker::idleTimerFired() {
    HV_LOG_VERBOSE("idle timer block");
    flush([](std::optional<TrackingError> error) {
        if (error) HV_LOG_DEBUG(error->description);
    });
}

void KPITracker::flush(Callback callback) {
    HV_LOG_VERBOSE("flush(callback:)");
    if (!tracker_) {
        if (callback) callback(std::nullopt);
        return;
    }
    tracker_->flush(std::move(callback));
}

void KPITracker::willEnterSleep() {
    HV_LOG_VERBOSE("willEnterSleep()");
    // A valid timer means the tracker is active. After stop() the timer is invalid, so going to
    // sleep flushes nothing.
    if (idelTimer_ && idelTimer_->isValid()) idleTimerFired();
    if (idelTimer_) idelTimer_->invalidate();
}

void KPITracker::didWakeFromSleep() {
    HV_LOG_VERBOSE("didWakeFromSleep()");
    startIdleTimer();
}

// True only when the API status supplied the location, which tells the caller that a city may be
// available too. The locale's region is a fallback for the country alone; with neither source,
// event.country keeps its value.
bool KPITracker::applyCountry(BaseClientEvent& event) {
    auto& sources = TrackingSources::shared();
    if (sources.apiStatusLocation) {
        if (auto location = sources.apiStatusLocation()) {
            event.country = location->country;
            return true;
        }
    }
    const auto region = sources.locale ? sources.locale().regionCode : std::nullopt;
    if (region) {
        if (auto name = englishRegionName(*region)) event.country = *name;
    }
    return false;
}

// Values set here replace those of the same name from the caller; other properties are kept.
void KPITracker::addSuperProperties(BaseClientEvent& event) {
    auto& sources = TrackingSources::shared();
    auto& properties = event.properties;
    // Assigning by key throws on a JSON array or text, so anything but an object is replaced by an
    // empty one.
    if (!properties.is_object()) properties = nlohmann::json::object();
    if (sources.mainScreenSize) {
        if (auto screen = sources.mainScreenSize()) {
            properties["$screen_height"] = static_cast<std::int64_t>(screen->height);
            properties["$screen_width"] = static_cast<std::int64_t>(screen->width);
        }
    }
    properties["$os"] = "mac_os_x";
    properties["$os_version"] = operatingSystemVersionString();
    const auto& bundle = BundleInfo::main();
    if (bundle.build.empty()) {
        // Erased rather than skipped, so a value the caller put under this name does not pass for
        // the bundle's.
        properties.erase("$app_build_number");
    } else {
        properties["$app_build_number"] = bundle.build;
    }
    if (bundle.shortVersion.empty()) {
        properties.erase("$app_version_string");
    } else {
        properties["$app_version_string"] = bundle.shortVersion;
    }
    // With an API location, "$city" is either set or removed, so it always matches the country.
    // With the locale fallback it is left alone.
    if (applyCountry(event)) {
        const auto location = sources.apiStatusLocation();
        if (location && location->city) {
            properties["$city"] = *location->city;
        } else {
            properties.erase("$city");
        }
    }
    properties["$manufacturer"] = "Apple";
    properties["$model"] = HvHelpers::machineIdentifier();
    if (distinctId) {
        properties["distinct_id"] = *distinctId;
    } else {
        properties.erase("distinct_id");
    }
    const auto now = trackingNow();
    // Seconds since the clock's epoch with the fraction kept: 1500 ms becomes 1.5.
    properties["time"] = std::chrono::duration<double>(now.time_since_epoch()).count();
    const auto days = sources.daysSinceInstall ? sources.daysSinceInstall() : std::nullopt;
    // Zero also stands for an unknown install age, so the property is always present.
    properties["days_since_install"] = days.value_or(0);
}

}  // namespace hv::analytics
