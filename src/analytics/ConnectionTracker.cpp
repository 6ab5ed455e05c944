/*
 * Guards the connection events with a two-state machine. attempt() moves from finished to started,
 * and the four closing operations move back, so whichever closing call comes first is the one
 * reported. Every operation passes through transition() before it builds its event, because
 * building one already changes the shared tracking facts and counters.
 */
#include "analytics/ConnectionTracker.h"

#include "analytics/ConnectionEvents.h"
#include "log/Log.h"

namespace hv::analytics {

std::string_view rawValue(ConnectionTracker::AttemptState state) {
    return state == ConnectionTracker::AttemptState::started ? "started" : "finished";
}

// Checks and changes the state in one step but takes no lock, so calls must stay on one thread.
// After dropped(), a call to failed() logs "failed() Wrong state: finished" and sends nothing.
bool ConnectionTracker::transition(AttemptState from, AttemptState to, std::string_view name) {
    if (state_ != from) {
        HV_LOG_VERBOSE(std::string(name) + " Wrong state: " + std::string(rawValue(state_)));
        return false;
    }
    state_ = to;
    return true;
}

void ConnectionTracker::attempt(ConnectionType type, ConnectionSource source,
                                std::optional<StreamingPortalData> streamingPortalData) {
    // A second attempt while one is running is refused, so it neither restarts the clock nor
    // counts again.
    if (!transition(AttemptState::finished, AttemptState::started, "attempt()")) return;
    ConnectionAttemptEvent(type, source, std::move(streamingPortalData)).track();
    HV_LOG_VERBOSE("attempt() sent.");
}

void ConnectionTracker::terminated() {
    if (!transition(AttemptState::started, AttemptState::finished, "terminated()")) return;
    ConnectionTerminatedEvent().track();
    HV_LOG_VERBOSE("terminated() sent.");
}

void ConnectionTracker::aborted(ConnectionType type, ConnectionSource source,
                                std::optional<StreamingPortalData> streamingPortalData) {
    if (!transition(AttemptState::started, AttemptState::finished, "aborted()")) return;
    ConnectionAttemptAbortedEvent(type, source, std::move(streamingPortalData)).track();
    HV_LOG_VERBOSE("aborted() sent.");
}

void ConnectionTracker::failed(std::string error, std::string errorDescription,
                               std::optional<std::string> advancedErrorData) {
    if (!transition(AttemptState::started, AttemptState::finished, "failed()")) return;
    // Missing advanced data becomes an empty text, which replaces data from an earlier failure.
    ConnectionFailedEvent(std::move(error), std::move(errorDescription), advancedErrorData.value_or(""))
        .track();
    HV_LOG_VERBOSE("failed() sent.");
}

void ConnectionTracker::dropped() {
    if (!transition(AttemptState::started, AttemptState::finished, "dropped()")) return;
    // No cause is known here, so both texts are empty; the drop is still counted.
    ConnectionDroppedEvent("", "").track();
    HV_LOG_VERBOSE("dropped() sent.");
}

void track(const std::vector<std::shared_ptr<TrackingEvent>>& events) {
    for (const auto& event : events) {
        // Null entries are skipped without stopping the rest.
        if (event) event->track();
    }
}

}  // namespace hv::analytics
