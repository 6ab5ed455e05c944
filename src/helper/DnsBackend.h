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
    // Makes the machine resolve through the tunnel's servers (on `tunnelInterface`) with the given search
    // domains, and through nothing else; `services` are what read() returned.
    virtual void apply(const std::vector<ServiceSetting>& services, const std::vector<std::string>& servers,
                       const std::vector<std::string>& searchDomains, const std::string& tunnelInterface) = 0;
    // Puts the saved settings back. A service that has gone since is skipped.
    virtual void restore(const std::vector<ServiceSetting>& saved) = 0;
    // Whether a setting read back from the state file is one read() could have produced; the state file is
    // acted on only when every setting in it passes.
    virtual bool isValid(const ServiceSetting& saved) const = 0;

    // Where failures are logged; set once, before the first use.
    void setHelper(VPNObserver* helper) { helper_ = helper; }

  protected:
    VPNObserver* helper_ = nullptr;
};

}  // namespace hv::helper
