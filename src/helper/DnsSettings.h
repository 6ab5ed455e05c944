#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "helper/SystemTools.h"

namespace hv {
class UserDefaults;
}

namespace hv::helper {

class DnsBackend;
class VPNObserver;

// Points the machine's DNS at the tunnel and blocks IPv6 beside it (the tunnel carries IPv4 only), after
// writing what was there to the helper's state file. The saved state survives a crash of the helper and is
// put back by the next restoreDNS(), which the tunnel runs at every stop, at the start of every bring-up and
// when the helper starts.
//
// IPv6 is blocked with two unreachable routes, ::/1 and 8000::/1, which win over every IPv6 default route
// (also of an interface that appears later) without touching any interface: switching IPv6 off per interface
// would make the kernel drop the interface's static addresses and routes, which nothing would bring back.
class DnsSettings {
  public:
    static constexpr const char* serviceSettingsKey = "ServiceSettings";
    // Written by earlier versions, which switched IPv6 off per interface: still put back when found.
    static constexpr const char* ipv6SettingsKey = "IPv6Settings";
    static constexpr const char* ipv6BlockedKey = "IPv6Blocked";
    static constexpr const char* ipv6BlockRoutes[] = {"::/1", "8000::/1"};
    // Who put the saved settings' replacement in place (see setOwner()); absent for the WireGuard tunnel.
    static constexpr const char* ownerKey = "ServiceSettingsOwner";

    DnsSettings(DnsBackend& backend, UserDefaults& state, VPNObserver* helper, SystemTools tools = {},
                std::filesystem::path ipv6Conf = "/proc/sys/net/ipv6/conf");

    // False, and nothing changed, when the state could not be saved first. Without `blockIPv6` the IPv6
    // routes stay as they are (a tunnel whose leak protection is its own).
    bool updateDNS(const std::vector<std::string>& servers, const std::vector<std::string>& searchDomains,
                   const std::string& tunnelInterface, bool blockIPv6 = true);
    // Does nothing when nothing is saved; the saved state is removed once it has been put back. Saved state
    // that does not pass the backend's checks is not acted on and stays for a later look.
    void restoreDNS();
    // Names the tunnel whose settings this object's updateDNS() puts in place, kept with the saved state:
    // restoreOwnDNS() then puts back only what this tunnel changed, never the settings another tunnel put in
    // place since. restoreDNS() (a stop of the other tunnel, recovery after a crash) puts back either.
    void setOwner(std::string owner);
    void restoreOwnDNS();
    bool hasSavedState() const;
    // Also the backend's, so its failures reach the same client.
    void setHelper(VPNObserver* helper);

  private:
    void blockIPv6(bool block);

    DnsBackend& backend_;
    UserDefaults& state_;
    VPNObserver* helper_;
    const SystemTools tools_;
    const std::filesystem::path ipv6Conf_;
    std::string owner_;
};

}  // namespace hv::helper
