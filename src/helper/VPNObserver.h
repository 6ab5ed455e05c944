#pragma once

#include <optional>
#include <string>

namespace hv::helper {

// How the tunnel reports to the service. Every call may come from any thread.
class VPNObserver {
  public:
    virtual ~VPNObserver() = default;

    virtual void logVerbose(const std::string& text) = 0;
    virtual void logInfo(const std::string& text) = 0;
    virtual void logDebug(const std::string& text) = 0;
    virtual void logError(const std::string& text) = 0;
    virtual void vpnStarting() = 0;
    // None means the tunnel is up.
    virtual void vpnStarted(const std::optional<std::string>& failReason) = 0;
    virtual void vpnStopping() = 0;
    virtual void vpnStopped() = 0;
    virtual void vpnTunnelDead() = 0;
    virtual void vpnTunnelRevived() = 0;
    virtual void vpnTunnelKilled() = 0;
};

}  // namespace hv::helper
