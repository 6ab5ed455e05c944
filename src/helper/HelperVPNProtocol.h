#pragma once

#include <string>

#include "helper/VPNSettings.h"
#include "helper/VPNStatus.h"

namespace hv::helper {

class VPNObserver;

// The service's view of a tunnel driver. Calls arrive on client connection threads, possibly several at once.
class HelperVPNProtocol {
  public:
    virtual ~HelperVPNProtocol() = default;

    // Set once by the service that owns the driver; the driver reports every move through it.
    virtual void setHelper(VPNObserver* helper) = 0;
    // `settings` has been validated.
    virtual void startVpn(const VPNSettings& settings) = 0;
    // Reports vpnStopped() also when nothing runs.
    virtual void stopVpn() = 0;
    // The network interface of the tunnel device this driver made and still runs; empty when there is none.
    virtual std::string tunnelInterface() const { return {}; }
    virtual VPNStatus status() const { return VPNStatus::disconnected; }
    // The tunnel for a support report: "status: <state>" and what the driver knows of its device, one fact a
    // line; never a key.
    virtual std::string description() const { return "status: " + std::string(toString(status())) + "\n"; }
};

}  // namespace hv::helper
