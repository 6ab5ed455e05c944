#pragma once

#include <filesystem>

#include "helper/DnsBackend.h"

namespace hv::helper {

// The resolver configuration file as the one DNS service of the machine. apply() writes the tunnel's
// "nameserver" and "search" lines and keeps the file's "options" lines; restore() writes back the exact file
// (or the symbolic link) that was there.
class ResolvConfDnsBackend : public DnsBackend {
  public:
    explicit ResolvConfDnsBackend(std::filesystem::path path = "/etc/resolv.conf",
                                  VPNObserver* helper = nullptr);

    std::vector<ServiceSetting> read(const std::string& exceptInterface) override;
    void apply(const std::vector<ServiceSetting>& services, const std::vector<std::string>& servers,
               const std::vector<std::string>& searchDomains, const std::string& tunnelInterface) override;
    void restore(const std::vector<ServiceSetting>& saved) override;
    // Only this file's own entry; a link target only when it names a resolver file ("...resolv.conf", no
    // "..") that, where it exists, only root can change.
    bool isValid(const ServiceSetting& saved) const override;

  private:
    bool write(const std::string& contents);

    const std::filesystem::path path_;
};

}  // namespace hv::helper
