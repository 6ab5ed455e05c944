/*
 * Takes a probe from its send to a single outcome. A subclass calls claimSend, then either
 * failImmediately or startWaiting, and its socket side later posts requestSent and replyReceived
 * to the main queue. The waiting flag settles the race between reply, deadline and stop: the first
 * clears it, and later ones report nothing.
 */
#include "connection/VpnProtocolPing.h"

#include <cmath>

#include "foundation/Uuid.h"
#include "log/Log.h"
#include "platform/MainQueue.h"
#include "platform/Timer.h"

namespace hv::connection {

double wholeSeconds(Duration interval) {
    return std::trunc(std::chrono::duration<double>(interval).count());
}

VpnProtocolPing::VpnProtocolPing(api::APIProtocol protocol)
    : uniqueID_(randomUuidString()), vpnProtocol_(protocol), queue_(&MainQueue::shared()) {}

VpnProtocolPing::~VpnProtocolPing() {
    if (timeoutTimer_) timeoutTimer_->invalidate();
}

const Clock& VpnProtocolPing::clock() const {
    return queue_->clock();
}

std::optional<std::int64_t> VpnProtocolPing::roundTripMilliseconds() const {
    if (!roundTrip_) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*roundTrip_).count();
}

bool VpnProtocolPing::claimSend() {
    if (sent_) {
        HV_LOG_ERROR("A probe is sent only once");
        return false;
    }
    sent_ = true;
    // Taken again at send time, so the deadline and both time stamps use the queue and clock
    // current now, not those at construction.
    queue_ = &MainQueue::shared();
    return true;
}

void VpnProtocolPing::postToMain(std::function<void(VpnProtocolPing&)> step) {
    queue_->post([weak = weak_from_this(), step = std::move(step)] {
        if (const auto self = weak.lock()) step(*self);
    });
}

void VpnProtocolPing::startWaiting(double timeoutSeconds) {
    // A time-out of 2 seconds puts the deadline at 2.5 seconds.
    const auto deadline =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeoutSeconds)) + deadlineMargin;
    waiting_ = true;
    // Held weakly because the probe owns the timer; a strong pointer would keep both alive in a
    // cycle.
    timeoutTimer_ = Timer::scheduled(*queue_, deadline, false, [weak = weak_from_this()](Timer&) {
        if (const auto self = weak.lock()) self->socketTimedOut();
    });
}

// Does not touch the socket; a reply that still arrives finds the flag cleared and is dropped.
void VpnProtocolPing::stop() {
    HV_LOG_VERBOSE("stop()");
    waiting_ = false;
    if (timeoutTimer_) timeoutTimer_->invalidate();
}

void VpnProtocolPing::requestSent(MonoTime at) {
    startTime_ = at;
}

void VpnProtocolPing::replyReceived(MonoTime at, std::size_t bytes, const std::string& sender) {
    if (!waiting_) return;  // finished, timed out or stopped: a late or second reply
    // A callback may release the last outside pointer to the probe, so this one keeps it alive
    // until the method ends.
    const auto keepAlive = shared_from_this();
    waiting_ = false;
    timeoutTimer_->invalidate();
    HV_LOG_VERBOSE("Received data: " + std::to_string(bytes) + " bytes from: " + sender);
    std::optional<double> time;
    // A reply after 240 ms gives a time of 0 here and 240 from roundTripMilliseconds(). Without a
    // recorded start, the completion gets neither time nor error.
    if (startTime_) {
        roundTrip_ = at - *startTime_;
        time = wholeSeconds(*roundTrip_);
    }
    startTime_.reset();
    report(time, std::nullopt);
}

void VpnProtocolPing::socketTimedOut(std::optional<PingError> error) {
    HV_LOG_VERBOSE("socketTimedOut(didNotConnect:)");
    const auto keepAlive = shared_from_this();
    if (waiting_) {
        waiting_ = false;
        if (timeoutTimer_) timeoutTimer_->invalidate();
        startTime_.reset();
        // Fills in a text so that the description is never empty.
        if (!error || error->description.empty()) error = PingError{"The probe timed out"};
        report(std::nullopt, std::move(error));
        observer_.reset();
    }
    didTimeOut();
}

void VpnProtocolPing::failImmediately(const std::string& description) {
    HV_LOG_VERBOSE(description);
    const auto keepAlive = shared_from_this();
    report(std::nullopt, PingError{description.empty() ? "The probe could not be sent" : description});
}

void VpnProtocolPing::report(std::optional<double> time, std::optional<PingError> error) {
    if (onCompletion_) onCompletion_(time, std::move(error));
    // Looked up after the completion has run, so an observer released or replaced there is
    // respected.
    if (const auto observer = observer_.lock()) observer->pingDidFinish(*this, time);
}

}  // namespace hv::connection
