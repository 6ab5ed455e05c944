#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/TrackingEvent.h"
#include "analytics/TrackingPayload.h"

namespace hv::analytics {

// Pairs every connection attempt with exactly one closing event (terminated, aborted, failed or dropped):
// an operation in the wrong state only logs that it was refused. Used on the main thread.
class ConnectionTracker {
  public:
    enum class AttemptState : int { started = 0, finished = 1 };

    AttemptState state() const { return state_; }

    void attempt(ConnectionType type, ConnectionSource source,
                 std::optional<StreamingPortalData> streamingPortalData = std::nullopt);
    void terminated();
    void aborted(ConnectionType type, ConnectionSource source,
                 std::optional<StreamingPortalData> streamingPortalData = std::nullopt);
    void failed(std::string error, std::string errorDescription,
                std::optional<std::string> advancedErrorData);
    void dropped();
    // A tunnel already up when the tracker is made counts as a running attempt, without an event of its
    // own, so that its later end is reported.
    void resumeRunningAttempt() { state_ = AttemptState::started; }

  private:
    // True (and moves to `to`) when the tracker is in `from`; otherwise logs "<name> Wrong state: <state>".
    bool transition(AttemptState from, AttemptState to, std::string_view name);

    AttemptState state_ = AttemptState::finished;
};

std::string_view rawValue(ConnectionTracker::AttemptState state);

// Sends each event of the list in order, as TrackingEvent::track() does; the consent screens use it for
// the events that waited for the user's decision.
void track(const std::vector<std::shared_ptr<TrackingEvent>>& events);

}  // namespace hv::analytics
