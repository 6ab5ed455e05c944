#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hv {
class UserDefaults;
}

namespace hv::helper {

class DnsBackend;
class VPNObserver;

// Points the machine's DNS at the tunnel and switches IPv6 off on every other interface (the tunnel carries
// IPv4 only, so IPv6 would leave beside it), after writing what was there to the helper's state file. The
// saved state survives a crash of the helper and is put back by the next restoreDNS(), which the tunnel runs
// at every stop and at the start of every bring-up.
class DnsSettings {
  public:
    static constexpr const char* serviceSettingsKey = "ServiceSettings";
    static constexpr const char* ipv6SettingsKey = "IPv6Settings";

    DnsSettings(DnsBackend& backend, UserDefaults& state, VPNObserver* helper,
                std::filesystem::path ipv6Conf = "/proc/sys/net/ipv6/conf");

    // False, and nothing changed, when the state could not be saved first.
    bool updateDNS(const std::vector<std::string>& servers, const std::vector<std::string>& searchDomains,
                   const std::string& tunnelInterface);
    // Does nothing when nothing is saved; the saved state is removed once it has been put back.
    void restoreDNS();
    bool hasSavedState() const;
    // Also the backend's, so its failures reach the same client.
    void setHelper(VPNObserver* helper);

  private:
    DnsBackend& backend_;
    UserDefaults& state_;
    VPNObserver* helper_;
    const std::filesystem::path ipv6Conf_;
};

}  // namespace hv::helper
