#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "analytics/EventChannel.h"
#include "analytics/KPI.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"

namespace hv::analytics {

// The desktop session's sleep and wake, as the session layer posts them on the workspace centre.
namespace WorkspaceNotification {
inline constexpr const char* willSleep = "WorkspaceWillSleepNotification";
inline constexpr const char* didWake = "WorkspaceDidWakeNotification";
}  // namespace WorkspaceNotification

// Where a tracker keeps and sends its events.
struct KPITrackerStorage {
    UserDefaults* defaults = nullptr;         // null: UserDefaults::standard()
    std::shared_ptr<HttpSession> session;     // null: the analytics layer's shared session
    NotificationCenter* workspace = nullptr;  // null: NotificationCenter::defaultCenter()
};

// One analytics channel: wraps the channel's client, adds the properties every event of the channel
// carries, flushes when the application has been idle for 600 seconds and before the machine sleeps, and
// switches recording with the user's consent (start/stop). Used on the main thread; the client's callbacks
// run on its worker queue.
class KPITracker : public EventChannel, public std::enable_shared_from_this<KPITracker> {
  public:
    static constexpr const char* defaultQueueName = "KPITrackerQueue";
    static constexpr std::chrono::seconds idleInterval{600};

    explicit KPITracker(std::string queueName = defaultQueueName, KPITrackerStorage storage = {});
    ~KPITracker() override;

    const std::string& queueName() const { return queueName_; }
    const std::shared_ptr<KPI>& tracker() const { return tracker_; }
    const std::shared_ptr<Timer>& idelTimer() const { return idelTimer_; }
    std::optional<std::string> distinctId;

    // Opts the current client out and replaces it with a new, opted-in client for this address and token.
    void update(const std::string& baseURL, const std::string& token);

    std::uint64_t maximumNumberOfEvents() const { return maximumNumberOfEvents_; }
    void setMaximumNumberOfEvents(std::uint64_t value);

    // Starts the idle timer, then opts the client in.
    void start();
    // Opts the client out, then invalidates the idle timer.
    void stop();
    // Adds the channel's properties, restarts the idle timer and hands a copy to the client. Without a
    // client the event is dropped and the callback never runs.
    void submit(BaseClientEvent& event, Callback callback) override;
    void startIdleTimer();
    // The client's flush; without a client the callback runs at once with no error.
    void flush(Callback callback);
    // Fires a running idle timer once (a flush) and invalidates it.
    void willEnterSleep();
    void didWakeFromSleep();

    // The event channel's properties: screen, system, application, country and city, device, distinct id,
    // time and days since install.
    virtual void addSuperProperties(BaseClientEvent& event);

  protected:
    // Sets the event's country from the API's status location, else the English name of the system's
    // region; true when the API location was used.
    static bool applyCountry(BaseClientEvent& event);

  private:
    void observeWorkspace();
    void idleTimerFired();

    const std::string queueName_;
    KPITrackerStorage storage_;
    std::shared_ptr<KPI> tracker_;
    std::shared_ptr<Timer> idelTimer_;
    std::uint64_t maximumNumberOfEvents_ = 10;
    NotificationCenter::Token willSleepToken_;
    NotificationCenter::Token didWakeToken_;
};

// Uploads wait up to 60 s for the connection and between two pieces of data, and up to 10 minutes for the
// whole exchange: a batch of hundreds of events on a slow link must be able to leave, and an upload that
// trickles must still end before the next idle flush.
HttpSessionConfiguration analyticsSessionConfiguration();
// The analytics layer's HTTP session for uploads (system trust, analyticsSessionConfiguration()).
std::shared_ptr<HttpSession> sharedAnalyticsSession();

}  // namespace hv::analytics
