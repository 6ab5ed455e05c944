/*
 * Measures how many bytes a tunnel session carried by subtracting the interface counters taken at
 * its start from the latest sample. Status notifications drive it: connected re-reads the
 * protocol, which decides the interface prefix, then start() takes both samples, publishes a
 * session id and arms a repeating timer; disconnected stops the timer and clears the id. That id
 * ties the timer, the sample before sleep and the restart after wake to one session. The mutex
 * covers the id and the two usages only; the timer, the protocol and the prefix are used without
 * it.
 */
#include "connection/BandwidthMonitor.h"

#include <any>

#include "analytics/KPITracker.h"
#include "foundation/AppNotificationName.h"
#include "foundation/Uuid.h"
#include "log/Log.h"
#include "vpncore/VpnConnectionStatus.h"

namespace hv::connection {

using vpncore::VpnConnectionStatus;

// The observers need weak_from_this(), which works only once a shared_ptr owns the object, so
// observe() runs here and not in the constructor.
std::shared_ptr<BandwidthMonitor> BandwidthMonitor::create(Dependencies dependencies) {
    std::shared_ptr<BandwidthMonitor> monitor(new BandwidthMonitor(std::move(dependencies)));
    monitor->observe();
    return monitor;
}

const std::shared_ptr<BandwidthMonitor>& BandwidthMonitor::shared() {
    static const std::shared_ptr<BandwidthMonitor> monitor = create();
    return monitor;
}

BandwidthMonitor::BandwidthMonitor(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.center) deps_.center = &NotificationCenter::defaultCenter();
    if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
    // NetlinkInterfaceCounters keeps only a reference to the clock it gets here, so that clock
    // must outlive the counters.
    if (!deps_.counters) deps_.counters = std::make_shared<NetlinkInterfaceCounters>(queue().clock());
    const auto created = queue().clock().now();
    initalUsage_ = BandwidthUsage(0, 0, created);
    previousUsage_ = BandwidthUsage(0, 0, created);
    readSelectedProtocol();
}

MainQueue& BandwidthMonitor::queue() const {
    return deps_.queue ? *deps_.queue : MainQueue::shared();
}

void BandwidthMonitor::observe() {
    // The observers hold the monitor weakly: registration does not keep it alive, and a
    // notification that comes after its end does nothing.
    std::weak_ptr<BandwidthMonitor> weak = weak_from_this();
    statusToken_ = deps_.center->addObserver(VPN::statusChanged, [weak](const Notification& notification) {
        if (auto self = weak.lock()) self->vpnStatusChanged(notification);
    });
    sleepToken_ =
        deps_.center->addObserver(analytics::WorkspaceNotification::willSleep, [weak](const Notification&) {
            if (auto self = weak.lock()) self->willEnterSleep();
        });
    wakeToken_ =
        deps_.center->addObserver(analytics::WorkspaceNotification::didWake, [weak](const Notification&) {
            if (auto self = weak.lock()) self->didWakeFromSleep();
        });
}

void BandwidthMonitor::readSelectedProtocol() {
    // A missing or unknown value falls back to IKEv2. The result is a name prefix, not one
    // interface: read() adds up whatever links match it.
    const auto raw = deps_.defaults->string("selectedProtocol");
    currentProtocol_ =
        raw ? api::apiProtocolFromRawValue(*raw).value_or(api::APIProtocol::ikev2) : api::APIProtocol::ikev2;
    interface_ = std::string(api::interfacePrefix(currentProtocol_));
}

void BandwidthMonitor::vpnStatusChanged(const Notification& notification) {
    const auto found = notification.userInfo.find(statusKey);
    if (found == notification.userInfo.end()) return;
    // The pointer form of any_cast gives null for another type instead of throwing.
    const auto* status = std::any_cast<VpnConnectionStatus>(&found->second);
    if (!status) return;
    if (*status == VpnConnectionStatus::connected) {
        // Must come before start(), which samples the interfaces this call selects.
        readSelectedProtocol();
        start();
    } else if (*status == VpnConnectionStatus::disconnected) {
        if (backgroundTimer_) backgroundTimer_->invalidate();
        std::lock_guard lock(mutex_);
        configId_.reset();
    }
}

void BandwidthMonitor::start() {
    {
        std::lock_guard lock(mutex_);
        // A repeated connected status must not replace the starting counters of a running session.
        if (configId_) return;
    }
    const std::string id = randomUuidString();
    // Both samples before the session becomes visible, so a reader never pairs new starting counters with
    // the previous session's latest sample.
    auto initial = deps_.counters->read(interface_);
    auto latest = deps_.counters->read(interface_);
    {
        std::lock_guard lock(mutex_);
        configId_ = id;
        initalUsage_ = initial;
        previousUsage_ = latest;
    }
    startBackgroundTimer(id);
}

void BandwidthMonitor::startBackgroundTimer(const std::string& configId) {
    HV_LOG_VERBOSE("startBackgroundTimer(configId:)");
    if (backgroundTimer_) backgroundTimer_->invalidate();
    std::weak_ptr<BandwidthMonitor> weak = weak_from_this();
    const auto interval =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(updatefrequency_));
    // The closure keeps the id it was armed for, so a tick that finds another id, or none, takes
    // no sample.
    backgroundTimer_ = Timer::scheduled(queue(), interval, true, [weak, configId](Timer& timer) {
        auto self = weak.lock();
        if (!self) {
            timer.invalidate();
            return;
        }
        if (self->configId() != configId) return;
        // Read before the lock is taken, so that readers on other threads do not wait for the
        // kernel's answer.
        auto sample = self->deps_.counters->read(self->interface_);
        std::lock_guard lock(self->mutex_);
        self->previousUsage_ = sample;
    });
}

void BandwidthMonitor::willEnterSleep() {
    HV_LOG_VERBOSE("willEnterSleep()");
    if (!backgroundTimer_ || !backgroundTimer_->isValid()) return;
    backgroundTimer_->invalidate();
    // One last sample before the machine sleeps.
    const auto id = configId();
    if (!id) return;
    auto sample = deps_.counters->read(interface_);
    std::lock_guard lock(mutex_);
    previousUsage_ = sample;
}

void BandwidthMonitor::didWakeFromSleep() {
    HV_LOG_VERBOSE("didWakeFromSleep()");
    // The id survives sleep, so a session still open goes on with its old starting counters;
    // without an id no timer is armed.
    if (const auto id = configId()) startBackgroundTimer(*id);
}

std::optional<std::string> BandwidthMonitor::configId() const {
    std::lock_guard lock(mutex_);
    return configId_;
}

BandwidthUsage BandwidthMonitor::sessionUsage() const {
    // One lock covers both values, so they belong to the same session: 1000 bytes at the start and
    // 5000 in the latest sample give 4000.
    std::lock_guard lock(mutex_);
    return previousUsage_ - initalUsage_;
}

}  // namespace hv::connection
