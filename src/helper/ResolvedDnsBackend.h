#pragma once

#include <filesystem>
#include <map>

#include "helper/DnsBackend.h"

namespace hv::helper {

// systemd-resolved: every link it knows is a DNS service, read and set with `resolvectl dns` and
// `resolvectl domain`. Used when resolved is running (its resolver socket exists).
class ResolvedDnsBackend : public DnsBackend {
  public:
    static constexpr const char* defaultResolvectl = "/usr/bin/resolvectl";
    static constexpr const char* resolvedSocket = "/run/systemd/resolve/io.systemd.Resolve";

    explicit ResolvedDnsBackend(std::filesystem::path resolvectl = defaultResolvectl,
                                VPNObserver* helper = nullptr);

    static bool isActive(const std::filesystem::path& socket = resolvedSocket);

    std::vector<ServiceSetting> read(const std::string& exceptInterface) override;
    void apply(const std::vector<ServiceSetting>& services, const std::vector<std::string>& servers,
               const std::vector<std::string>& searchDomains) override;
    void restore(const std::vector<ServiceSetting>& saved) override;

    // "Link 2 (eth0): a b" lines of `resolvectl dns` / `resolvectl domain` as link name -> values.
    static std::map<std::string, std::vector<std::string>> parseLinks(const std::string& output);

  private:
    std::map<std::string, std::vector<std::string>> query(const std::string& verb);
    void set(const std::string& verb, const std::string& link, const std::vector<std::string>& values);

    const std::filesystem::path resolvectl_;
};

}  // namespace hv::helper
