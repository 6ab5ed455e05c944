#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/SystemTools.h"
#include "ipc/VPNSettings.h"

namespace hv::helper {

// The machine's IPv4 default route as the helper sees it: through a gateway, or else straight out of an
// interface. Read before the tunnel takes the default route, kept to put it back, and compared with a fresh
// read when the network changes.
struct DefaultRoute {
    DefaultRoute() = default;
    // The memberwise form, as the tunnel describes the route it installs itself.
    DefaultRoute(std::optional<std::string> gateway, std::optional<std::string> interface,
                 std::optional<std::string> routeTo, std::optional<std::string> destination,
                 std::optional<std::string> mask)
        : gateway(std::move(gateway)),
          interface(std::move(interface)),
          routeTo(std::move(routeTo)),
          destination(std::move(destination)),
          mask(std::move(mask)) {}

    std::optional<std::string> gateway;
    // Set only when there is no gateway.
    std::optional<std::string> interface;
    // Never set by a read; kept so a route the tunnel describes compares equal to the one read back.
    std::optional<std::string> routeTo;
    std::optional<std::string> destination;
    std::optional<std::string> mask;
    // How a route through a gateway was installed, so putting it back makes exactly that route again: a
    // network manager's route sits at its own metric with its own protocol, and a second one beside it at
    // metric 0 would outlive the manager's changes.
    std::optional<std::string> device;
    std::optional<std::uint32_t> metric;
    std::optional<std::string> protocol;
    std::optional<std::string> source;

    // Reads the default route in use (the lowest metric when there are several), leaving out routes through
    // `exceptInterfaces` (the tunnel's own); none when there is no such route or the tool fails. Blocks for
    // up to the command time-out.
    static std::optional<DefaultRoute> read(const SystemTools& tools = {},
                                            const std::vector<std::string>& exceptInterfaces = {});
    // The parsing half of read(), on the output of `ip -4 route show default`.
    static std::optional<DefaultRoute> parse(const std::string& ipRouteOutput,
                                             const std::vector<std::string>& exceptInterfaces = {});
    // Every default route with a next hop, in the order listed, leaving out those through `exceptInterfaces`.
    static std::vector<DefaultRoute> parseAll(const std::string& ipRouteOutput,
                                              const std::vector<std::string>& exceptInterfaces = {});
    static std::vector<DefaultRoute> readAll(const SystemTools& tools = {},
                                             const std::vector<std::string>& exceptInterfaces = {});

    // Makes the default route go through this route's gateway, or else its interface; true when the route
    // tool accepted it. False without running anything when the route has neither, or holds a value that is
    // not what a route read from the system could hold.
    bool restore(const SystemTools& tools = {}) const;
    // The `ip` arguments restore() runs; empty when it would run nothing.
    std::vector<std::string> restoreArguments() const;
    // The metric the route takes in the table (none counts as 0).
    std::uint32_t effectiveMetric() const { return metric.value_or(0); }

    // "gw: <gateway> if: <interface>", absent values written "none".
    std::string shortDescription() const;
    // The short description, then " rt: ", " dst: ", " msk: " with the other three fields.
    std::string description() const;

    bool operator==(const DefaultRoute&) const = default;
};

using ipc::isIPv4Address;
// A name the kernel accepts for a network interface (1 to 15 bytes, no '/', ':' or white space), and one
// that cannot be mistaken for an option of a tool.
bool isInterfaceName(const std::string& text);
// A routing protocol as `ip route` prints it: a name of letters, digits, '_' and '-' not starting with '-',
// or a number.
bool isRouteProtocol(const std::string& text);

}  // namespace hv::helper
