#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/core/APIProtocol.h"
#include "connection/BandwidthMonitorCounters.h"
#include "foundation/Bandwidth.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"

namespace hv::connection {

// Bytes through the tunnel since it came up, from the kernel's counters of the tunnel interfaces ("ipsec*"
// for IKEv2, "utun*" otherwise). Follows "VPN.statusChanged": a connected tunnel starts a session, sampled
// every second on the main queue; a disconnected one stops it and keeps the last usage until the next
// session. Sampling pauses over sleep and carries on after wake with the same starting counters.
//
// Samples are taken on the main queue; sessionUsage() may be read from any thread.
class BandwidthMonitor : public std::enable_shared_from_this<BandwidthMonitor> {
  public:
    struct Dependencies {
        MainQueue* queue = nullptr;                   // null: MainQueue::shared()
        NotificationCenter* center = nullptr;         // null: the default centre (status, sleep and wake)
        UserDefaults* defaults = nullptr;             // null: UserDefaults::standard()
        std::shared_ptr<InterfaceCounters> counters;  // null: the kernel's link statistics
    };

    // Where the status and user-info key of "VPN.statusChanged" carry the new status (a
    // vpncore::VpnConnectionStatus in a std::any); notifications without it are ignored.
    static constexpr const char* statusKey = "status";

    static std::shared_ptr<BandwidthMonitor> create(Dependencies dependencies);
    static std::shared_ptr<BandwidthMonitor> create() { return create(Dependencies{}); }
    // Created on first use; lives for the whole run.
    static const std::shared_ptr<BandwidthMonitor>& shared();

    // The session usage: latest sample minus the starting counters, zero when a counter went backwards.
    BandwidthUsage sessionUsage() const;
    // The counters and time the current (or last) session started from.
    BandwidthUsage initalUsage() const {
        std::lock_guard lock(mutex_);
        return initalUsage_;
    }

    void start();
    void startBackgroundTimer(const std::string& configId);
    void willEnterSleep();
    void didWakeFromSleep();

    std::optional<std::string> configId() const;
    api::APIProtocol currentProtocol() const { return currentProtocol_; }
    const std::string& interface() const { return interface_; }
    double updatefrequency() const { return updatefrequency_; }
    bool isSampling() const { return backgroundTimer_ && backgroundTimer_->isValid(); }

  private:
    explicit BandwidthMonitor(Dependencies dependencies);
    void observe();
    void vpnStatusChanged(const Notification& notification);
    void readSelectedProtocol();
    MainQueue& queue() const;

    Dependencies deps_;
    // Guards the two usages and the session id, which readers take from other threads.
    mutable std::mutex mutex_;
    BandwidthUsage initalUsage_;
    BandwidthUsage previousUsage_;
    std::optional<std::string> configId_;
    api::APIProtocol currentProtocol_ = api::APIProtocol::ikev2;
    std::string interface_;
    const double updatefrequency_ = 1.0;
    std::shared_ptr<Timer> backgroundTimer_;
    NotificationCenter::Token statusToken_, sleepToken_, wakeToken_;
};

}  // namespace hv::connection
