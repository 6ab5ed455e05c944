/*
 * Turns each call from the helper into a log record, a queued tunnel event or a direct handler
 * call. Log texts and MTU answers are written at once on the calling thread. Tunnel events are
 * traced on arrival, then go through onMain, which finds the target only when the queue runs them.
 * IKEv2 changes skip the queue and call a handler that a mutex guards, since it may be set from
 * another thread.
 */
#include "connection/HelperToolCallback.h"

#include "log/Log.h"
#include "log/LogScrubber.h"

namespace hv::connection {
namespace {

using log::LogLevel;

// Records name the operation that received the line, as the helper's own log would.
void writeLine(LogLevel level, const char* operation, std::string_view text) {
    // File and line are the same for every record written here, so the operation is what tells
    // them apart.
    log::write(level, obfuscateSensitiveData(text), operation, __FILE__, __LINE__);
}

void helperLine(LogLevel level, const char* operation, const std::string& text) {
    writeLine(level, operation, "HelperTool: " + text);
}

// The fixed operation name doubles as the message, so there is nothing to scrub.
void trace(const char* operation) {
    log::write(LogLevel::verbose, operation, operation, __FILE__, __LINE__);
}

// The pointer refers into the argument's own string, so use it before that string changes or goes.
const char* orNil(const std::optional<std::string>& text) {
    return text ? text->c_str() : "nil";
}

}  // namespace

// Nothing locks lookup_, so this must run on the queue that reads it. An empty lookup makes later
// events drop.
void HelperToolCallback::setTargetLookup(TargetLookup lookup) {
    lookup_ = std::move(lookup);
}

void HelperToolCallback::onMain(std::function<void(HelperEventTarget&)> action) {
    // One post per event keeps them in arrival order.
    queue().post([weak = weak_from_this(), action = std::move(action)] {
        const auto self = weak.lock();
        // Looked up at run time, so an event queued before the target went away does not reach a
        // stale pointer, provided the lookup then returns null.
        HelperEventTarget* target = self && self->lookup_ ? self->lookup_() : nullptr;
        if (target) action(*target);
    });
}

void HelperToolCallback::logVerbose(const std::string& text) {
    helperLine(LogLevel::verbose, "logVerbose(_:)", text);
}
void HelperToolCallback::logInfo(const std::string& text) {
    helperLine(LogLevel::info, "logInfo(_:)", text);
}
void HelperToolCallback::logDebug(const std::string& text) {
    helperLine(LogLevel::debug, "logDebug(_:)", text);
}
void HelperToolCallback::logError(const std::string& text) {
    helperLine(LogLevel::error, "logError(_:)", text);
}

void HelperToolCallback::vpnStarting() {
    trace("vpnStarting()");
    onMain([](HelperEventTarget& target) { target.vpnStarting(); });
}

void HelperToolCallback::vpnStartedWithFailReason(const std::optional<std::string>& reason) {
    trace("vpnStarted(failReason:)");
    // The reason is captured by copy because the caller's reference may be gone when the queue
    // runs this. A reason "timeout" logs "Failed to start vpn: timeout" before the target hears of
    // it; none logs no error.
    onMain([reason](HelperEventTarget& target) {
        if (reason) writeLine(LogLevel::error, "vpnStarted(failReason:)", "Failed to start vpn: " + *reason);
        target.vpnStarted(reason);
    });
}

void HelperToolCallback::vpnStopping() {
    trace("vpnStopping()");
    onMain([](HelperEventTarget& target) { target.vpnStopping(); });
}

void HelperToolCallback::vpnStopped() {
    trace("vpnStopped()");
    onMain([](HelperEventTarget& target) { target.vpnStopped(); });
}

void HelperToolCallback::vpnTunnelDead() {
    trace("vpnTunnelDead()");
    // The info line is written only if a target exists, unlike the trace above.
    onMain([](HelperEventTarget& target) {
        writeLine(LogLevel::info, "vpnTunnelDead()", "VPN tunnel is dead");
        target.vpnTunnelDead();
    });
}

void HelperToolCallback::vpnTunnelRevived() {
    trace("vpnTunnelRevived()");
    onMain([](HelperEventTarget& target) {
        writeLine(LogLevel::info, "vpnTunnelRevived()", "VPN tunnel revived");
        target.vpnTunnelRevived();
    });
}

void HelperToolCallback::vpnTunnelKilled() {
    trace("vpnTunnelKilled()");
    onMain([](HelperEventTarget& target) { target.vpnTunnelKilled(); });
}

// The application never asks for an MTU test: the answers are only logged.
void HelperToolCallback::setMTUResponseWithSucceded(bool succeeded) {
    trace("setMTUResponse(succeded:)");
    writeLine(LogLevel::debug, "setMTUResponse(succeded:)",
              std::string("setMTUResponse: ") + (succeeded ? "true" : "false"));
}

void HelperToolCallback::getMTUResponseWithMtuSize(const std::optional<std::string>& mtuSize) {
    trace("getMTUResponse(mtuSize:)");
    // A missing size is logged as "getMTUResponse: nil".
    writeLine(LogLevel::debug, "getMTUResponse(mtuSize:)", std::string("getMTUResponse: ") + orNil(mtuSize));
}

void HelperToolCallback::mtuTestFinishedWithMtuSize(const std::optional<std::string>& mtuSize) {
    trace("mtuTestFinished(mtuSize:)");
    writeLine(LogLevel::debug, "mtuTestFinished(mtuSize:)",
              std::string("mtuTestFinished: ") + orNil(mtuSize));
}

void HelperToolCallback::setIkev2Handler(Ikev2Handler handler) {
    std::lock_guard lock(ikev2Mutex_);
    ikev2Handler_ = std::move(handler);
}

// The handler is copied under the lock and called after its release, so it may itself call
// setIkev2Handler without deadlock. A copy taken just before a replacement can still run
// afterwards.
void HelperToolCallback::ikev2TunnelDidChange(const std::string& name, bool up) {
    Ikev2Handler handler;
    {
        std::lock_guard lock(ikev2Mutex_);
        handler = ikev2Handler_;
    }
    if (handler) handler(name, up);
}

}  // namespace hv::connection
