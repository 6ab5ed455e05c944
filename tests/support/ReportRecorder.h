/*
 * Turns the callbacks of the helper protocol into lines of text that a test can wait for and
 * compare. The callbacks go through add(), which appends under the mutex and wakes the waiters, so
 * reports may arrive on another thread than the one that checks them. Taking lines empties the
 * record, so a later wait sees only what came after.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/HelperToolProtocol.h"

namespace hv::test {

// Everything one client of the helper received, in order, one line per report ("vpnStarting",
// "logVerbose:<text>", "vpnStartedWithFailReason:<none>").
class ReportRecorder : public ipc::HelperToolProtocol {
  public:
    void logVerbose(const std::string& t) override { add("logVerbose:" + t); }
    void logInfo(const std::string& t) override { add("logInfo:" + t); }
    void logDebug(const std::string& t) override { add("logDebug:" + t); }
    void logError(const std::string& t) override { add("logError:" + t); }
    void vpnStarting() override { add("vpnStarting"); }
    void vpnStartedWithFailReason(const std::optional<std::string>& r) override {
        add("vpnStartedWithFailReason:" + r.value_or("<none>"));
    }
    void vpnStopping() override { add("vpnStopping"); }
    void vpnStopped() override { add("vpnStopped"); }
    void vpnTunnelDead() override { add("vpnTunnelDead"); }
    void vpnTunnelRevived() override { add("vpnTunnelRevived"); }
    void vpnTunnelKilled() override { add("vpnTunnelKilled"); }
    void setMTUResponseWithSucceded(bool s) override {
        add(std::string("setMTUResponse:") + (s ? "true" : "false"));
    }
    void getMTUResponseWithMtuSize(const std::optional<std::string>& m) override {
        add("getMTUResponse:" + m.value_or("<none>"));
    }
    void mtuTestFinishedWithMtuSize(const std::optional<std::string>& m) override {
        add("mtuTestFinished:" + m.value_or("<none>"));
    }

    // Waits until a line starting with `start` has arrived; returns everything received so far and clears it.
    std::vector<std::string> takeUntil(const std::string& start,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // The result of the wait is dropped: on a timeout the caller gets the lines that did
        // arrive, without the expected one, and must check for it.
        changed_.wait_for(lock, timeout, [&] {
            return std::any_of(lines_.begin(), lines_.end(),
                               [&](const std::string& line) { return line.rfind(start, 0) == 0; });
        });
        // Lines that arrived after the matching one are handed over as well.
        return std::exchange(lines_, {});
    }
    // Everything received so far, kept.
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Waits until at least `count` lines have arrived.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // Counts the lines held now, so those already taken no longer count. Returns false if the
        // timeout passes first.
        return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

  private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        // Wakes all waiters, since each may be waiting for a different condition.
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace hv::test
