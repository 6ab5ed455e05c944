#pragma once

#include <filesystem>
#include <map>

#include "helper/DnsBackend.h"

namespace hv::helper {

// systemd-resolved, driven with `resolvectl`. resolved sends a link's queries out of that link only, so the
// tunnel's servers go on the tunnel link, with the routing domain "~." (every name) and the default-route
// flag; every other link loses its search domains meanwhile, so no query leaves beside the tunnel. Used when
// resolved is running (its resolver socket exists).
class ResolvedDnsBackend : public DnsBackend {
  public:
    static constexpr const char* defaultResolvectl = "/usr/bin/resolvectl";
    static constexpr const char* resolvedSocket = "/run/systemd/resolve/io.systemd.Resolve";

    explicit ResolvedDnsBackend(std::filesystem::path resolvectl = defaultResolvectl,
                                VPNObserver* helper = nullptr);

    static bool isActive(const std::filesystem::path& socket = resolvedSocket);

    std::vector<ServiceSetting> read(const std::string& exceptInterface) override;
    void apply(const std::vector<ServiceSetting>& services, const std::vector<std::string>& servers,
               const std::vector<std::string>& searchDomains, const std::string& tunnelInterface) override;
    void restore(const std::vector<ServiceSetting>& saved) override;
    bool isValid(const ServiceSetting& saved) const override;

    // "Link 2 (eth0): a b" lines of `resolvectl dns` / `resolvectl domain` as link name -> values.
    static std::map<std::string, std::vector<std::string>> parseLinks(const std::string& output);

  private:
    std::map<std::string, std::vector<std::string>> query(const std::string& verb, const char* timeoutLine);
    void set(const std::string& verb, const std::string& link, const std::vector<std::string>& values,
             const char* timeoutLine);

    const std::filesystem::path resolvectl_;
};

}  // namespace hv::helper
