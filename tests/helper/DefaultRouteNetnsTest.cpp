// DefaultRoute against a real routing table: a client namespace whose default route goes through a veth
// gateway in a second namespace.
#include <gtest/gtest.h>

#include "helper/DefaultRoute.h"
#include "support/FakeTools.h"
#include "support/Netns.h"

namespace hv::helper {
namespace {

class DefaultRouteNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!hv::test::requireRoot()) return;
        client_ = netns_.addNamespace("cli");
        const std::string gateway = netns_.addNamespace("gw");
        veth_ = netns_.link({client_, "192.0.2.2/24", ""}, {gateway, "192.0.2.1/24", ""});
        netns_.check(client_, {"ip", "route", "add", "default", "via", "192.0.2.1"});
        // The real ip, inside the client namespace, with the arguments DefaultRoute gives it.
        tools_.ip = fakeTools_.script("ip", "exec ip netns exec " + client_ + " /usr/sbin/ip \"$@\"");
    }

    hv::test::NetnsFixture netns_;
    hv::test::FakeTools fakeTools_;
    std::string client_;
    hv::test::Veth veth_;
    SystemTools tools_;
};

TEST_F(DefaultRouteNetnsTest, ReadsMovesAndRestoresTheDefaultRoute) {
    const auto original = DefaultRoute::read(tools_);
    ASSERT_TRUE(original);
    EXPECT_EQ(original->gateway, "192.0.2.1");
    EXPECT_EQ(original->interface, std::nullopt);

    // The way the tunnel points the default route at its interface.
    const DefaultRoute throughInterface{std::nullopt, veth_.a, std::nullopt, "default", "default"};
    ASSERT_TRUE(throughInterface.restore(tools_));
    EXPECT_EQ(DefaultRoute::read(tools_), throughInterface);

    ASSERT_TRUE(original->restore(tools_));
    EXPECT_EQ(DefaultRoute::read(tools_), original);
    EXPECT_EQ(netns_.check(client_, {"ip", "-4", "route", "show", "default"}),
              "default via 192.0.2.1 dev " + veth_.a + " \n");
}

TEST_F(DefaultRouteNetnsTest, AFailedChangeLeavesTheDefaultRouteInPlace) {
    const auto original = DefaultRoute::read(tools_);
    ASSERT_TRUE(original);
    // Not on any link of the namespace: the kernel refuses it.
    const DefaultRoute unreachable{"198.51.100.1", std::nullopt, std::nullopt, "default", "default"};
    EXPECT_FALSE(unreachable.restore(tools_));
    EXPECT_EQ(DefaultRoute::read(tools_), original);
}

TEST_F(DefaultRouteNetnsTest, NoDefaultRouteReadsAsNone) {
    netns_.check(client_, {"ip", "route", "del", "default"});
    EXPECT_EQ(DefaultRoute::read(tools_), std::nullopt);
}

}  // namespace
}  // namespace hv::helper
