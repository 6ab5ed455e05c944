#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/core/APIProtocol.h"
#include "platform/Clock.h"

namespace hv {
class MainQueue;
class Timer;
}  // namespace hv

namespace hv::connection {

class VpnProtocolPing;

// Why a probe ended without an answer; the description is never empty.
struct PingError {
    std::string description;
};

// Receives the single result of a probe: a time in whole seconds, or none when it failed or timed out.
class VpnProtocolPingObserver {
  public:
    virtual ~VpnProtocolPingObserver() = default;
    virtual void pingDidFinish(VpnProtocolPing& ping, std::optional<double> result) = 0;
};

// A single-use probe of a VPN server: one opening packet, then exactly one outcome (a reply, a time-out at
// the caller's time-out plus half a second, or an immediate failure), reported on the main queue to the
// completion and then the observer. stop() silences it. Main queue only; callers hold probes in shared
// pointers until they have reported.
class VpnProtocolPing : public std::enable_shared_from_this<VpnProtocolPing> {
  public:
    using Completion = std::function<void(std::optional<double> time, std::optional<PingError> error)>;

    static constexpr Duration deadlineMargin = std::chrono::milliseconds(500);

    virtual ~VpnProtocolPing();
    VpnProtocolPing(const VpnProtocolPing&) = delete;
    VpnProtocolPing& operator=(const VpnProtocolPing&) = delete;

    const std::string& uniqueID() const { return uniqueID_; }
    // True from a successful send until the reply, the time-out or stop().
    bool isWaiting() const { return waiting_; }
    std::optional<MonoTime> startTime() const { return startTime_; }
    const std::string& serverIp() const { return serverIp_; }
    api::APIProtocol vpnProtocol() const { return vpnProtocol_; }
    std::shared_ptr<VpnProtocolPingObserver> observer() const { return observer_.lock(); }
    void setObserver(std::weak_ptr<VpnProtocolPingObserver> observer) { observer_ = std::move(observer); }
    void setOnCompletion(Completion completion) { onCompletion_ = std::move(completion); }

    // The measured time from the request leaving to the reply, at full precision; none until a reply came.
    // The result handed to the completion is this time truncated to whole seconds.
    std::optional<Duration> roundTrip() const { return roundTrip_; }
    // roundTrip() in whole milliseconds.
    std::optional<std::int64_t> roundTripMilliseconds() const;

    // Sends the opening packet once; the outcome arrives later through the completion and the observer.
    virtual void send(const std::string& address, std::uint16_t port, double timeoutSeconds) = 0;

    // Cancels a waiting probe: nothing is reported afterwards.
    void stop();
    // The deadline passed (or the socket said it cannot send): reports the failure once.
    void socketTimedOut(std::optional<PingError> error = std::nullopt);

    bool operator==(const VpnProtocolPing& other) const { return uniqueID_ == other.uniqueID_; }

  protected:
    explicit VpnProtocolPing(api::APIProtocol protocol);

    // One send per probe; false (and an error log) on a second one.
    bool claimSend();
    void setServerIp(std::string ip) { serverIp_ = std::move(ip); }
    void setCompletionFirst(Completion completion) { onCompletion_ = std::move(completion); }
    // Schedules the deadline at timeout + deadlineMargin and enters the waiting state.
    void startWaiting(double timeoutSeconds);
    // Reports a failed socket call of the send operation; no deadline runs.
    void failImmediately(const std::string& description);

    // Entry points for the socket side, all on the main queue; `at` is when the socket saw it.
    void requestSent(MonoTime at);
    void replyReceived(MonoTime at, std::size_t bytes, const std::string& sender);

    // The main queue and clock the probe was sent on.
    MainQueue& queue() const { return *queue_; }
    const Clock& clock() const;
    // Runs `step` on the main queue later, unless the probe is gone by then.
    void postToMain(std::function<void(VpnProtocolPing&)> step);

    // Runs after every time-out report, waiting or not.
    virtual void didTimeOut() {}

  private:
    void report(std::optional<double> time, std::optional<PingError> error);

    const std::string uniqueID_;
    const api::APIProtocol vpnProtocol_;
    MainQueue* queue_;
    std::shared_ptr<Timer> timeoutTimer_;
    bool waiting_ = false;
    bool sent_ = false;
    std::optional<MonoTime> startTime_;
    std::optional<Duration> roundTrip_;
    std::string serverIp_;
    std::weak_ptr<VpnProtocolPingObserver> observer_;
    Completion onCompletion_;
};

// The whole seconds of an interval, truncated toward zero, as a floating-point value.
double wholeSeconds(Duration interval);

}  // namespace hv::connection
