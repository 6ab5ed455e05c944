#include "helper/DefaultRoute.h"

#include <gtest/gtest.h>

namespace hv::helper {
namespace {

const DefaultRoute tunnelRoute{std::nullopt, "utun3", std::nullopt, "default", "default"};

TEST(DefaultRouteTest, ParsesTheRouteInUse) {
    struct Case {
        std::string name;
        std::string output;
        std::optional<std::string> gateway;
        std::optional<std::string> interface;
        bool found = true;
    };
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

TEST(DefaultRouteTest, AReadInterfaceRouteEqualsTheTunnelsOwnDescription) {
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

    for (const auto& bad :
         {DefaultRoute{}, DefaultRoute{"fe80::1", std::nullopt, {}, {}, {}},
          DefaultRoute{"-6", std::nullopt, {}, {}, {}}, DefaultRoute{std::nullopt, "-net", {}, {}, {}},
          DefaultRoute{std::nullopt, "a-very-long-interface", {}, {}, {}},
          DefaultRoute{std::nullopt, "eth0 via 1.2.3.4", {}, {}, {}}}) {
        SCOPED_TRACE(bad.description());
        EXPECT_TRUE(bad.restoreArguments().empty());
        EXPECT_FALSE(bad.restore(SystemTools{"/nonexistent/ip"}));
    }
}

}  // namespace
}  // namespace hv::helper
