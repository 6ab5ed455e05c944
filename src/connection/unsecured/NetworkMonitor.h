#pragma once

#include <string>
#include <vector>

#include "connection/unsecured/IPv4Address.h"

namespace hv::connection {

// Questions about the machine's own interfaces, asked afresh from getifaddrs at every call (nothing is
// cached); callable from any thread.
//
// The checks were made for interfaces named "en0", "en1" and "en<N>". Linux names its interfaces otherwise,
// so by default they map as: "en0" is a physical interface (one with a device under
// /sys/class/net/<name>/device) that carries an IPv4 or IPv6 default route, "en1" any physical interface,
// and the "en" prefix any physical interface. Tunnels (whose default route the VPN itself sets), bridges,
// veth pairs and the loopback are therefore never counted. The literal naming keeps the names as written, for
// namespaces whose interfaces are named so.
class NetworkMonitor {
  public:
    enum class InterfaceNaming { physical, literal };
    static void setInterfaceNaming(InterfaceNaming naming);
    static InterfaceNaming interfaceNaming();

    struct InterfaceAddress {
        std::string name;
        std::string address;
    };
    // Up, running, not loopback, with an IPv4 or IPv6 address rendered as numeric text.
    static std::vector<InterfaceAddress> interfaceList();

    static bool isEn0Up();
    static bool isEn1Up();
    static bool isEn0OrEn1Up() { return isEn0Up() || isEn1Up(); }
    // The IPv4 addresses, not link-local, of the up and running "en" interfaces, in the system's order.
    static std::vector<IPv4Address> localIPv4Addresses();
    // Some address of localIPv4Addresses() is outside RFC 1918.
    static bool isOnNonRFC1918Network();
};

}  // namespace hv::connection
