/*
 * Turns Wi-Fi change events into an announcement and a delayed rule action. An event is first
 * posted to the main queue, where ssidDidChange announces the SSID, builds a Hotspot from the
 * interface and starts a timer. When the timer fires, performHotspotAction queues the controller's
 * performAction and clears the pending pair. Timer and hotspot live in a shared State that
 * callbacks reach through weak pointers, so an event or timer that comes after destruction finds
 * no owner and does nothing.
 */
#include "connection/wifi/HotspotStatusHelper.h"

#include "api/core/TextCompare.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"

namespace hv::connection {

// Shared with the client's callbacks, which may outlive this object on another thread.
struct HotspotStatusHelper::State {
    HotspotStatusHelper* owner = nullptr;  // none once destroyed; main queue only
    // Null when no action is pending; pendingHotspot and performHotspotAction test it before they
    // use the hotspot.
    std::shared_ptr<Timer> actionTimer;
    std::optional<Hotspot> actionHotspot;

    void setActionTimer(std::shared_ptr<Timer> timer, std::optional<Hotspot> hotspot) {
        actionTimer = std::move(timer);
        actionHotspot = std::move(hotspot);
        HV_LOG_DEBUG("did set hotspot timer");
    }
};

HotspotStatusHelper::HotspotStatusHelper(Dependencies dependencies)
    : deps_(std::move(dependencies)), state_(std::make_shared<State>()) {
    HV_LOG_VERBOSE("init()");
    state_->owner = this;
    // The handler holds the state weakly and tests owner on the main queue. The destructor has to
    // run on that queue too, so that owner cannot be cleared between the test and the call.
    std::weak_ptr<State> weak = state_;
    MainQueue* queue = &this->queue();
    monitoring_ = deps_.client->startMonitoringSsidChanges([weak, queue](const std::string& name) {
        // Every step after the event runs on the main queue: the observers and the timer live there.
        queue->post([weak, name] {
            if (auto state = weak.lock(); state && state->owner) state->owner->ssidDidChange(name);
        });
    });
    if (!monitoring_) HV_LOG_ERROR("Could not register for wifi events: .ssidDidChange");
}

HotspotStatusHelper::~HotspotStatusHelper() {
    state_->owner = nullptr;
    if (state_->actionTimer) state_->actionTimer->invalidate();
}

MainQueue& HotspotStatusHelper::queue() const {
    return deps_.queue ? *deps_.queue : MainQueue::shared();
}

NotificationCenter& HotspotStatusHelper::center() const {
    return deps_.center ? *deps_.center : NotificationCenter::defaultCenter();
}

std::optional<Hotspot> HotspotStatusHelper::pendingHotspot() const {
    if (!state_->actionTimer) return std::nullopt;
    return state_->actionHotspot;
}

HotspotSecurity HotspotStatusHelper::securityClass(int security) {
    // Bit n of 0x3de tells whether number n is encrypted: 4 gives 0x3de >> 4 = 0x3d, low bit 1; 5
    // gives 0x1e, low bit 0, hence none. The range test comes first because shifting by a negative
    // or too large count is undefined.
    return security >= 0 && security <= 9 && ((0x3de >> security) & 1) ? HotspotSecurity::encrypted
                                                                       : HotspotSecurity::none;
}

std::optional<Hotspot> HotspotStatusHelper::getHotspot(const WifiInterface& interface) const {
    HV_LOG_VERBOSE("getHotspot(for:)");
    if (!interface.ssid) return std::nullopt;
    const HotspotSecurity security = securityClass(interface.security);
    const WifiJoinAction defaultAction = security == HotspotSecurity::encrypted
                                             ? deps_.settings->wifiJoinSecureAction()
                                             : deps_.settings->wifiJoinOpenAction();
    const Hotspot found{*interface.ssid, security, defaultAction};
    // A stored rule that compares equal is returned with its own action; the default from the
    // settings serves networks without a rule.
    for (const auto& rule : deps_.controller->hotspots()) {
        if (rule == found) return rule;
    }
    return found;
}

std::optional<Hotspot> HotspotStatusHelper::getCurrentHotspot() const {
    const auto interfaces = deps_.client->interfaces();
    if (!interfaces) return std::nullopt;
    for (const auto& interface : *interfaces) {
        // The search ends here even when this interface has no SSID: the result is then none and
        // later interfaces are not tried.
        if (interface.bssid) return getHotspot(interface);
    }
    return std::nullopt;
}

bool HotspotStatusHelper::isConnected(const Hotspot& hotspot) const {
    const auto interfaces = deps_.client->interfaces();
    if (!interfaces) return false;
    for (const auto& interface : *interfaces) {
        if (interface.ssid && api::canonicallyEqual(*interface.ssid, hotspot.ssid) &&
            securityClass(interface.security) == hotspot.security)
            return true;
    }
    return false;
}

void HotspotStatusHelper::ssidDidChange(const std::string& interfaceName) {
    HV_LOG_VERBOSE("ssidDidChangeForWiFiInterface(withName:)");
    const auto interface = deps_.client->interfaceWithName(interfaceName);
    if (!interface) return;
    HV_LOG_DEBUG("New SSID: " + interface->ssid.value_or(""));
    std::map<std::string, std::any> userInfo;
    if (interface->ssid) userInfo[ssidKey] = *interface->ssid;
    center().post(ssidDidChangeNotification, nullptr, std::move(userInfo));

    auto hotspot = getHotspot(*interface);
    if (!hotspot) return;
    // Stopped before it is replaced, so the 10 s start again for the newest network.
    if (state_->actionTimer) state_->actionTimer->invalidate();
    HV_LOG_DEBUG("installing action timer for hotspot: " + hotspot->ssid);
    // The state owns the timer and the timer owns this callback, so a strong pointer here would
    // form a cycle.
    std::weak_ptr<State> weak = state_;
    auto timer = Timer::scheduled(queue(), actionDelay, false, [weak](Timer&) {
        if (auto state = weak.lock(); state && state->owner) state->owner->performHotspotAction();
    });
    state_->setActionTimer(std::move(timer), std::move(hotspot));
}

void HotspotStatusHelper::performHotspotAction() {
    HV_LOG_VERBOSE("performHotspotAction()");
    if (state_->actionTimer && state_->actionHotspot) {
        HotspotActionController* controller = deps_.controller;
        // The hotspot is copied because the state is cleared below, possibly before the block
        // runs. The controller is a plain pointer and must outlive the queued block.
        queue().post([controller, hotspot = *state_->actionHotspot] { controller->performAction(hotspot); });
    }
    if (state_->actionTimer) state_->actionTimer->invalidate();
    state_->setActionTimer(nullptr, std::nullopt);
}

}  // namespace hv::connection
