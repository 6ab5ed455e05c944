/*
 * Follows a default route from the text ip prints to the arguments that put it back, without
 * touching a routing table. parse() picks one route out of the text and fills the optional fields.
 * restoreArguments() turns those fields into an argument list, which is empty when a part is not
 * acceptable, and restore() then reports failure.
 */
#include "helper/DefaultRoute.h"

#include <gtest/gtest.h>

namespace hv::helper {
namespace {

// The five values are gateway, interface, routeTo, destination and mask; device, protocol, source
// and metric keep their defaults.
const DefaultRoute tunnelRoute{std::nullopt, "utun3", std::nullopt, "default", "default"};

TEST(DefaultRouteTest, ParsesTheRouteInUse) {
    struct Case {
        std::string name;
        std::string output;
        std::optional<std::string> gateway;
        std::optional<std::string> interface;
        bool found = true;
    };
    // A next hop fills either gateway or interface, not both: with "via" the interface stays empty
    // even though "dev" names one. Metrics decide by value and not by position, so 100 in the
    // second line beats 600 in the first, and a route without a metric counts as 0 and beats 100.
    const std::vector<Case> cases = {
        {"gateway route keeps no interface",
         "default via 192.168.1.1 dev eth0 proto dhcp src 192.168.1.20 metric 100\n", "192.168.1.1",
         std::nullopt},
        {"interface route", "default dev utun3 scope link \n", std::nullopt, "utun3"},
        {"lowest metric wins",
         "default via 10.0.0.1 dev eth0 metric 600\ndefault via 10.0.1.1 dev wlan0 metric 100\n", "10.0.1.1",
         std::nullopt},
        {"no metric counts as 0", "default via 10.0.0.1 dev eth0 metric 100\ndefault dev utun0 scope link\n",
         std::nullopt, "utun0"},
        {"multipath takes the first next hop",
         "default proto static metric 10 \n\tnexthop via 10.0.0.1 dev eth0 weight 1 \n\tnexthop via 10.0.1.1 "
         "dev eth1 weight 1 \n",
         "10.0.0.1", std::nullopt},
        {"no default route", "", std::nullopt, std::nullopt, false},
        {"unreachable default has no next hop", "unreachable default metric 4278198272\n", std::nullopt,
         std::nullopt, false},
        {"unrelated text", "Error: any valid prefix is expected rather than \"x\".\n", std::nullopt,
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto route = DefaultRoute::parse(c.output);
        ASSERT_EQ(route.has_value(), c.found);
        if (!route) continue;
        EXPECT_EQ(route->gateway, c.gateway);
        EXPECT_EQ(route->interface, c.interface);
        EXPECT_EQ(route->routeTo, std::nullopt);
        EXPECT_EQ(route->destination, "default");
        EXPECT_EQ(route->mask, "default");
    }
}

// What a network manager installs, read back whole so it can be put back exactly; the tunnel's own route is
// left out when the physical route is asked for.
TEST(DefaultRouteTest, AManagersRouteIsReadWithItsDeviceProtocolSourceAndMetric) {
    const std::string table =
        "default dev utun0 scope link \n"
        "default via 192.168.1.1 dev eth0 proto dhcp src 192.168.1.20 metric 100 \n"
        "default via 10.0.0.1 dev wlan0 proto static metric 600 \n";
    // The utun0 route has no metric, so its 0 beats 100 and 600. With utun0 left out below, 100
    // beats 600 and the eth0 route is taken.
    const auto inUse = DefaultRoute::parse(table);
    ASSERT_TRUE(inUse);
    EXPECT_EQ(inUse->interface, "utun0");
    const auto physical = DefaultRoute::parse(table, {"utun0"});
    ASSERT_TRUE(physical);
    EXPECT_EQ(physical->gateway, "192.168.1.1");
    EXPECT_EQ(physical->device, "eth0");
    EXPECT_EQ(physical->protocol, "dhcp");
    EXPECT_EQ(physical->source, "192.168.1.20");
    EXPECT_EQ(physical->metric, 100u);
    // The metric has to be in the command: the kernel tells routes to one destination apart by
    // metric, so a replace without it would add a second default route rather than restore this
    // one.
    EXPECT_EQ(physical->restoreArguments(),
              (std::vector<std::string>{"-4", "route", "replace", "default", "via", "192.168.1.1", "dev",
                                        "eth0", "proto", "dhcp", "src", "192.168.1.20", "metric", "100"}));
    EXPECT_EQ(DefaultRoute::parse("default dev utun0 scope link\n", {"utun0"}), std::nullopt);

    auto moved = *physical;
    moved.gateway = "192.168.1.254";
    EXPECT_NE(moved, *physical) << "a moved gateway is a change";
}

TEST(DefaultRouteTest, AReadInterfaceRouteEqualsTheTunnelsOwnDescription) {
    // Equality with a hand-written route lets the tunnel's own route be recognised in a table that
    // was read. The last route here also leaves through utun3, but its gateway makes it a
    // different one.
    EXPECT_EQ(DefaultRoute::parse("default dev utun3 scope link\n"), tunnelRoute);
    EXPECT_NE(DefaultRoute::parse("default dev utun4 scope link\n"), tunnelRoute);
    EXPECT_NE(DefaultRoute::parse("default via 10.0.0.1 dev utun3\n"), tunnelRoute);
}

TEST(DefaultRouteTest, Descriptions) {
    const DefaultRoute gatewayRoute{"10.0.0.1", std::nullopt, std::nullopt, "default", "default"};
    EXPECT_EQ(gatewayRoute.shortDescription(), "gw: 10.0.0.1 if: none");
    EXPECT_EQ(gatewayRoute.description(), "gw: 10.0.0.1 if: none rt: none dst: default msk: default");
    EXPECT_EQ(tunnelRoute.shortDescription(), "gw: none if: utun3");
}

TEST(DefaultRouteTest, RestoreReplacesTheDefaultRouteWithCheckedArguments) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(
        (DefaultRoute{"192.168.1.1", std::nullopt, std::nullopt, "default", "default"}.restoreArguments()),
        (Args{"-4", "route", "replace", "default", "via", "192.168.1.1"}));
    EXPECT_EQ(tunnelRoute.restoreArguments(), (Args{"-4", "route", "replace", "default", "dev", "utun3"}));
    // The gateway wins when a route holds both.
    EXPECT_EQ((DefaultRoute{"10.0.0.1", "eth0", std::nullopt, std::nullopt, std::nullopt}.restoreArguments()),
              (Args{"-4", "route", "replace", "default", "via", "10.0.0.1"}));

    // Each of these must yield no command: no next hop at all, an IPv6 gateway for a command run
    // with -4, texts that ip could read as options, a name of 21 characters where Linux allows 15,
    // and a name with blanks in it.
    for (const auto& bad :
         {DefaultRoute{}, DefaultRoute{"fe80::1", std::nullopt, {}, {}, {}},
          DefaultRoute{"-6", std::nullopt, {}, {}, {}}, DefaultRoute{std::nullopt, "-net", {}, {}, {}},
          DefaultRoute{std::nullopt, "a-very-long-interface", {}, {}, {}},
          DefaultRoute{std::nullopt, "eth0 via 1.2.3.4", {}, {}, {}}}) {
        SCOPED_TRACE(bad.description());
        EXPECT_TRUE(bad.restoreArguments().empty());
        EXPECT_FALSE(bad.restore(SystemTools{"/nonexistent/ip"}));
    }
    // The parts a saved route brings back from the state file are checked like the rest.
    struct Part {
        const char* name;
        void (*set)(DefaultRoute&);
    };
    // A protocol number is one byte, so 256 is the first value beyond the range.
    for (const auto& part :
         {Part{"device as an option", [](DefaultRoute& r) { r.device = "-6"; }},
          Part{"protocol with a blank", [](DefaultRoute& r) { r.protocol = "dhcp table"; }},
          Part{"protocol out of range", [](DefaultRoute& r) { r.protocol = "256"; }},
          Part{"source not an address", [](DefaultRoute& r) { r.source = "eth0"; }}}) {
        SCOPED_TRACE(part.name);
        // The base route is acceptable by itself, so an empty list can come only from the part
        // just set. One bad part refuses the whole command instead of being left out of it.
        DefaultRoute route{"192.168.1.1", std::nullopt, std::nullopt, "default", "default"};
        part.set(route);
        EXPECT_TRUE(route.restoreArguments().empty());
    }
}

}  // namespace
}  // namespace hv::helper
