#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/HelperToolProtocol.h"
#include "platform/MainQueue.h"

namespace hv::connection {

// Receives the helper's tunnel events on the main queue: the connection manager passes them to its VPN core,
// and disconnects on a killed tunnel.
class HelperEventTarget {
  public:
    virtual ~HelperEventTarget() = default;
    virtual void vpnStarting() = 0;
    virtual void vpnStarted(const std::optional<std::string>& failReason) = 0;
    virtual void vpnStopping() = 0;
    virtual void vpnStopped() = 0;
    virtual void vpnTunnelDead() = 0;
    virtual void vpnTunnelRevived() = 0;
    virtual void vpnTunnelKilled() = 0;
};

// The object the application exports to the helper. Log lines are written on the connection's thread,
// prefixed and scrubbed; tunnel events are posted to the main queue one by one, in the order they arrived,
// and go to the target looked up when each runs (none: dropped).
class HelperToolCallback : public ipc::HelperToolProtocol,
                           public std::enable_shared_from_this<HelperToolCallback> {
  public:
    using TargetLookup = std::function<HelperEventTarget*()>;

    // `queue` nullptr: MainQueue::shared() at each event. Always held by a shared_ptr: an event posted while
    // it goes away is dropped.
    explicit HelperToolCallback(MainQueue* queue = nullptr) : queue_(queue) {}

    // Set on the main queue, before the first event that should reach it.
    void setTargetLookup(TargetLookup lookup);

    void logVerbose(const std::string& text) override;
    void logInfo(const std::string& text) override;
    void logDebug(const std::string& text) override;
    void logError(const std::string& text) override;
    void vpnStarting() override;
    void vpnStartedWithFailReason(const std::optional<std::string>& reason) override;
    void vpnStopping() override;
    void vpnStopped() override;
    void vpnTunnelDead() override;
    void vpnTunnelRevived() override;
    void vpnTunnelKilled() override;
    void setMTUResponseWithSucceded(bool succeeded) override;
    void getMTUResponseWithMtuSize(const std::optional<std::string>& mtuSize) override;
    void mtuTestFinishedWithMtuSize(const std::optional<std::string>& mtuSize) override;
    // Goes to the IKEv2 handler on the connection's thread: the IPsec daemon's event thread, as charon's own
    // events would.
    void ikev2TunnelDidChange(const std::string& name, bool up) override;

    using Ikev2Handler = std::function<void(const std::string& name, bool up)>;
    void setIkev2Handler(Ikev2Handler handler);

  private:
    void onMain(std::function<void(HelperEventTarget&)> action);
    MainQueue& queue() const { return queue_ ? *queue_ : MainQueue::shared(); }

    MainQueue* const queue_;
    TargetLookup lookup_;  // read and written on the main queue only
    std::mutex ikev2Mutex_;
    Ikev2Handler ikev2Handler_;
};

}  // namespace hv::connection
