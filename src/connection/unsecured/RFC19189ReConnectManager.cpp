/*
 * Chains a disconnect to a later connect through the status notification. Holding the observer
 * token means a wait is pending, and the generation number lets a timer tell whether the wait it
 * was started for is still the current one.
 */
#include "connection/unsecured/RFC19189ReConnectManager.h"

#include "foundation/AppNotificationName.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace hv::connection {

RFC19189ReConnectManager::RFC19189ReConnectManager(Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

RFC19189ReConnectManager::~RFC19189ReConnectManager() {
    *alive_ = false;
}

MainQueue& RFC19189ReConnectManager::queue() const {
    return deps_.queue ? *deps_.queue : MainQueue::shared();
}

void RFC19189ReConnectManager::reconnect() {
    HV_LOG_VERBOSE("reconnect()");
    if (!deps_.target) return;
    if (deps_.target->vpnStatus() == vpncore::VpnConnectionStatus::disconnected) {
        // Ends a wait left from an earlier request, whose notification would otherwise connect a
        // second time.
        stopWaiting();
        connect();
        return;
    }
    if (!isWaiting()) {
        auto& center = deps_.center ? *deps_.center : NotificationCenter::defaultCenter();
        statusToken_ = center.addObserver(std::string(rawValue(AppNotificationName::vpnStatusDidChange)),
                                          deps_.target->statusPoster(),
                                          [this](const Notification& n) { vpnStatusDidChange(n); });
    }
    // A repeated request restarts the limit: with requests at 0 s and 20 s, the timer firing at 30
    // s finds a newer generation and does nothing, and the one at 50 s ends the wait.
    const auto generation = ++waitGeneration_;
    // The timer can outlive this object; once the object is gone lock() fails and no member is
    // touched.
    std::weak_ptr<bool> alive = alive_;
    queue().postAfter(waitLimit, [this, alive, generation] {
        if (alive.lock() && generation == waitGeneration_ && isWaiting()) {
            HV_LOG_DEBUG("No VPN status change after the disconnect; not reconnecting.");
            stopWaiting();
        }
    });
    // Comes last, so that a status posted during the call already finds the observer.
    deps_.target->disconnect();
}

void RFC19189ReConnectManager::vpnStatusDidChange(const Notification&) {
    const auto status = deps_.target->vpnStatus();
    HV_LOG_DEBUG("vpnStatusDidChange to: " + std::string(vpncore::description(status)));
    // The first notification settles the wait whatever it reports. The observer goes before
    // connect(), so posts caused by connecting are not taken for the disconnect's.
    stopWaiting();
    if (status == vpncore::VpnConnectionStatus::disconnected) {
        HV_LOG_DEBUG("VPN Disconnected! Try reconnecting..");
        connect();
    }
}

void RFC19189ReConnectManager::stopWaiting() {
    statusToken_.reset();
    ++waitGeneration_;
}

void RFC19189ReConnectManager::connect() {
    // Read at connect time, so a protocol stored just before reconnect() is used. A missing or
    // unknown value falls back to IKEv2.
    const auto stored = deps_.settings->defaults().string("selectedProtocol");
    const auto protocol =
        stored ? vpncore::vpnProtocolFromRawValue(*stored).value_or(vpncore::VPNProtocol::ikev2)
               : vpncore::VPNProtocol::ikev2;
    deps_.target->connectToSelectedLocation(protocol);
}

}  // namespace hv::connection
