#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/KPITracker.h"
#include "foundation/AnalyticsTrackers.h"

namespace hv::analytics {

// The service-quality channel's session: a new upper-case UUID at every start of the application, renewed
// when an event finds it more than 24 hours old. Never stored.
class SessionId {
  public:
    explicit SessionId(WallTime createdAt);

    std::string sessionId() const;
    WallTime createdAt() const;
    int maxHoursAge() const { return 24; }

    // Renews the id when more than maxHoursAge hours have passed since createdAt; returns the current id.
    std::string currentAt(WallTime now);

  private:
    mutable std::mutex mutex_;
    std::string sessionId_;
    WallTime createdAt_;
};

// The service-quality channel: only its own properties differ from the event channel's.
class ServiceQualityKPITracker : public KPITracker {
  public:
    ServiceQualityKPITracker(std::string queueName, std::shared_ptr<SessionId> session,
                             KPITrackerStorage storage = {});

    // "session_id", "os", "time" (the current hour, UTC) and the country.
    void addSuperProperties(BaseClientEvent& event) override;

  private:
    std::shared_ptr<SessionId> session_;
};

// The two analytics channels of the process and the service-quality session.
class Tracker : public AnalyticsTrackers {
  public:
    static constexpr const char* eventQueueName = "EventTrackingQueue";
    static constexpr const char* serviceQualityQueueName = "ServiceQualityTrackingQueue";

    explicit Tracker(KPITrackerStorage storage = {});

    // Created on first use over the standard preferences; replaceable (tests, or a differently stored set).
    static std::shared_ptr<Tracker> shared();
    static void setShared(std::shared_ptr<Tracker> tracker);

    const std::shared_ptr<KPITracker>& event() const { return event_; }
    const std::shared_ptr<ServiceQualityKPITracker>& serviceQuality() const { return serviceQuality_; }
    const std::shared_ptr<SessionId>& serviceQualitySessionId() const { return session_; }

    // Starts both channels (the user consented).
    void start() override;
    void stop() override;
    // Flushes both channels and calls back once, on the main queue, with the errors of the two flushes in
    // channel order (event first); empty when both succeeded.
    void flush(std::function<void(std::vector<TrackingError>)> callback);
    void flush(std::function<void(std::vector<std::string>)> done) override;

  private:
    std::shared_ptr<SessionId> session_;
    std::shared_ptr<KPITracker> event_;
    std::shared_ptr<ServiceQualityKPITracker> serviceQuality_;
};

}  // namespace hv::analytics
