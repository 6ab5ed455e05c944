/*
 * Runs two analytics channels as one tracker: start, stop and flush go to both. The
 * service-quality channel shares the tracker's session object, which replaces its id once that is
 * too old, and stamps events with the id and an hour-rounded time. One process-wide instance is
 * made on first use unless a caller has set one. A flush waits for both channels, then delivers
 * their errors together on the main queue.
 */
#include "analytics/Tracker.h"

#include <optional>

#include "analytics/TrackingSources.h"
#include "foundation/Uuid.h"
#include "log/Log.h"
#include "platform/MainQueue.h"

namespace hv::analytics {

SessionId::SessionId(WallTime createdAt) : sessionId_(randomUuidString()), createdAt_(createdAt) {}

std::string SessionId::sessionId() const {
    std::lock_guard lock(mutex_);
    return sessionId_;
}

WallTime SessionId::createdAt() const {
    std::lock_guard lock(mutex_);
    return createdAt_;
}

// The age is checked only here, so an old id expires on its next use, not by a timer. The
// comparison is strict: an id exactly maxHoursAge() old stays, and so does one whose age is
// negative because the clock was set back. Id and creation time change under one lock and so stay
// a pair.
std::string SessionId::currentAt(WallTime now) {
    std::lock_guard lock(mutex_);
    const double hours = std::chrono::duration<double>(now - createdAt_).count() / 3600.0;
    if (hours > maxHoursAge()) {
        sessionId_ = randomUuidString();
        createdAt_ = now;
    }
    return sessionId_;
}

ServiceQualityKPITracker::ServiceQualityKPITracker(std::string queueName, std::shared_ptr<SessionId> session,
                                                   KPITrackerStorage storage)
    : KPITracker(std::move(queueName), std::move(storage)), session_(std::move(session)) {}

// Does not call the base method, so events of this channel carry only the properties set here
// besides their own.
void ServiceQualityKPITracker::addSuperProperties(BaseClientEvent& event) {
    auto& properties = event.properties;
    // Indexing an array, text or number by key would throw, so a value that is not an object is
    // replaced first.
    if (!properties.is_object()) properties = nlohmann::json::object();
    const auto now = trackingNow();
    properties["session_id"] = session_->currentAt(now);
    properties["os"] = "mac_os_x";
    // The hour's start: both epochs fall on a whole hour, so truncating Unix seconds gives the same instant
    // as truncating the seconds since 2001.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The double remainder keeps the offset within 0 to 3599 also before 1970: 7265 gives 7200,
    // and -10 gives -3600.
    const auto floored = seconds - ((seconds % 3600) + 3600) % 3600;
    properties["time"] = floored;
    applyCountry(event);
}

// The service-quality channel copies session_, so session_ must be declared before it: members
// initialise in declaration order.
Tracker::Tracker(KPITrackerStorage storage)
    : session_(std::make_shared<SessionId>(trackingNow())),
      event_(std::make_shared<KPITracker>(eventQueueName, storage)),
      serviceQuality_(
          std::make_shared<ServiceQualityKPITracker>(serviceQualityQueueName, session_, storage)) {}

namespace {
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<Tracker>& sharedSlot() {
    static std::shared_ptr<Tracker> tracker;
    return tracker;
}
}  // namespace

std::shared_ptr<Tracker> Tracker::shared() {
    std::lock_guard lock(sharedMutex());
    // Built with the lock held, so two first callers cannot make two trackers; the constructor
    // must therefore not call shared().
    if (!sharedSlot()) sharedSlot() = std::make_shared<Tracker>();
    return sharedSlot();
}

void Tracker::setShared(std::shared_ptr<Tracker> tracker) {
    std::lock_guard lock(sharedMutex());
    // Earlier callers keep the tracker they hold, and a null makes the next shared() build a new
    // one.
    sharedSlot() = std::move(tracker);
}

void Tracker::start() {
    event_->start();
    serviceQuality_->start();
}

void Tracker::stop() {
    HV_LOG_VERBOSE("stop()");
    event_->stop();
    serviceQuality_->stop();
}

void Tracker::flush(std::function<void(std::vector<TrackingError>)> callback) {
    HV_LOG_VERBOSE("flush(callback:)");
    struct Group {
        std::mutex mutex;
        std::optional<TrackingError> errors[2];
        int remaining = 2;
        std::function<void(std::vector<TrackingError>)> callback;
    };
    // Owned jointly by both callbacks and the posted task, so it outlives this call.
    auto group = std::make_shared<Group>();
    group->callback = std::move(callback);
    // The channels answer on their worker queues, which may outlive the main queue.
    auto leave = [group, main = MainQueue::sharedHandle()](int channel, std::optional<TrackingError> error) {
        bool last = false;
        {
            std::lock_guard lock(group->mutex);
            // A fixed slot per channel keeps the error order independent of which one answers
            // first.
            group->errors[channel] = std::move(error);
            last = --group->remaining == 0;
        }
        if (!last) return;
        // Both channels have answered by now, so the task reads the slots without the lock.
        main.post([group] {
            std::vector<TrackingError> errors;
            for (auto& error : group->errors) {
                if (error) errors.push_back(std::move(*error));
            }
            if (group->callback) group->callback(std::move(errors));
        });
    };
    event_->flush([leave](std::optional<TrackingError> error) { leave(0, std::move(error)); });
    serviceQuality_->flush([leave](std::optional<TrackingError> error) { leave(1, std::move(error)); });
}

void Tracker::flush(std::function<void(std::vector<std::string>)> done) {
    // Naming the function type selects the other overload, which does the waiting.
    flush(std::function<void(std::vector<TrackingError>)>(
        [done = std::move(done)](std::vector<TrackingError> errors) {
            std::vector<std::string> texts;
            for (auto& error : errors) texts.push_back(std::move(error.description));
            if (done) done(std::move(texts));
        }));
}

}  // namespace hv::analytics
