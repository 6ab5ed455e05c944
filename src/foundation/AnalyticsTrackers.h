#pragma once

#include <functional>
#include <string>
#include <vector>

namespace hv {

// The two analytics trackers (product events and service quality) as the tracking-consent switch drives
// them; the analytics layer implements it.
class AnalyticsTrackers {
  public:
    virtual ~AnalyticsTrackers() = default;
    // Starts the event tracker, then the service-quality tracker.
    virtual void start() = 0;
    // Flushes both; `done` runs on the main queue with the text of every error the flushes reported.
    virtual void flush(std::function<void(std::vector<std::string> errors)> done) = 0;
    // Stops both: nothing is sent until they are started again.
    virtual void stop() = 0;
};

// An analytics event held back until the user has decided on tracking.
struct DelayedTrackingEvent {
    std::function<void()> track;
    // Told whether the event was sent.
    std::function<void(bool sent)> completion;
};

}  // namespace hv
