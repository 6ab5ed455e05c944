/*
 * Lets a test follow what a tunnel reports while other threads do the reporting. Every callback
 * goes through add(), which stores the text under one mutex and wakes waiters. The lines list
 * receives everything, the events list only the vpn callbacks, so log output never disturbs a
 * comparison of events. Readers get copies made under the lock.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helper/VPNObserver.h"

namespace hv::helper::test {

// Keeps every event and log line the tunnel reports, in order, as "event" or "level: text".
class RecordingObserver : public VPNObserver {
  public:
    void logVerbose(const std::string& text) override { add("verbose: " + text, false); }
    void logInfo(const std::string& text) override { add("info: " + text, false); }
    void logDebug(const std::string& text) override { add("debug: " + text, false); }
    void logError(const std::string& text) override { add("error: " + text, false); }
    void vpnStarting() override { add("vpnStarting", true); }
    // A failed start is stored with its reason, so it never equals the plain "vpnStarted" that a
    // test waits for.
    void vpnStarted(const std::optional<std::string>& failReason) override {
        add(failReason ? "vpnStarted: " + *failReason : "vpnStarted", true);
    }
    void vpnStopping() override { add("vpnStopping", true); }
    void vpnStopped() override { add("vpnStopped", true); }
    void vpnTunnelDead() override { add("vpnTunnelDead", true); }
    void vpnTunnelRevived() override { add("vpnTunnelRevived", true); }
    void vpnTunnelKilled() override { add("vpnTunnelKilled", true); }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The whole line must match, level prefix included.
    bool hasLine(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Counts in waitFor start again from zero after this.
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        lines_.clear();
    }
    // Waits until `event` has been reported (at least `count` times).
    bool waitFor(const std::string& event, std::chrono::milliseconds timeout, int count = 1) {
        // Events recorded before the call count too, so an early one is not missed. Log lines do
        // not count, and a timeout returns false.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout,
                                 [&] { return std::count(events_.begin(), events_.end(), event) >= count; });
    }

  private:
    void add(std::string entry, bool event) {
        {
            std::lock_guard lock(mutex_);
            // Copied here first, because the next line may move the text away.
            lines_.push_back(entry);
            if (event) events_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::string> lines_;
};

}  // namespace hv::helper::test
