#pragma once

#include <string>
#include <vector>

#include "helper/ServiceSetting.h"

namespace hv::helper {

class VPNObserver;

// Where this machine keeps its resolver settings. The tunnel saves what read() returns before apply() changes
// anything, and hands the saved list to restore() at the stop or at the next start after a crash.
class DnsBackend {
  public:
    virtual ~DnsBackend() = default;

    // The current settings of every service, leaving out the interface `exceptInterface` (the tunnel).
    virtual std::vector<ServiceSetting> read(const std::string& exceptInterface) = 0;
    // Points each of `services` at the tunnel's servers and search domains (an empty list clears them).
    virtual void apply(const std::vector<ServiceSetting>& services, const std::vector<std::string>& servers,
                       const std::vector<std::string>& searchDomains) = 0;
    // Puts the saved settings back. A service that has gone since is skipped.
    virtual void restore(const std::vector<ServiceSetting>& saved) = 0;

    // Where failures are logged; set once, before the first use.
    void setHelper(VPNObserver* helper) { helper_ = helper; }

  protected:
    VPNObserver* helper_ = nullptr;
};

}  // namespace hv::helper
