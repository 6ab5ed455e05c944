// Real traffic over an interface named like a WireGuard tunnel, counted by the monitor from the kernel's
// link statistics inside a network namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <any>
#include <thread>

#include "analytics/KPITracker.h"
#include "connection/BandwidthMonitor.h"
#include "foundation/AppNotificationName.h"
#include "support/Netns.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"
#include "vpncore/VpnConnectionStatus.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using vpncore::VpnConnectionStatus;

// Kernel counters of a namespace: the netlink socket is opened on a thread that entered it.
std::shared_ptr<InterfaceCounters> countersIn(const std::string& ns) {
    std::shared_ptr<InterfaceCounters> counters;
    std::thread([&] {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
        ::close(fd);
        counters = std::make_shared<NetlinkInterfaceCounters>();
    }).join();
    return counters;
}

class BandwidthNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!hv::test::requireRoot()) return;
        client_ = netns_.addNamespace("bw");
        const auto server = netns_.addNamespace("peer");
        netns_.link({client_, "192.0.2.2/24", "utun5"}, {server, "192.0.2.1/24", "eth0"});
        // A second tunnel-like interface of another kind, which must not be counted.
        netns_.link({client_, "198.51.100.2/24", "ipsec0"}, {server, "198.51.100.1/24", "eth1"});
        defaults_.set("selectedProtocol", "wireguard");
        counters_ = countersIn(client_);
        ASSERT_TRUE(counters_);
        monitor_ = BandwidthMonitor::create({&loop_.loop(), &center_, &defaults_, counters_});
    }
    void ping(const std::string& to, int count, int size) {
        ASSERT_TRUE(netns_
                        .run(client_, {"ping", "-q", "-c", std::to_string(count), "-i", "0.01", "-s",
                                       std::to_string(size), to})
                        .ok());
    }
    void post(VpnConnectionStatus status) {
        center_.post(VPN::statusChanged, nullptr, {{BandwidthMonitor::statusKey, std::any(status)}});
    }

    hv::test::NetnsFixture netns_;
    std::string client_;
    hv::test::VirtualRunLoop loop_;
    hv::test::TempDir dir_;
    UserDefaults defaults_{dir_.path() / "prefs.json"};
    NotificationCenter center_;
    std::shared_ptr<InterfaceCounters> counters_;
    std::shared_ptr<BandwidthMonitor> monitor_;
};

TEST_F(BandwidthNetnsTest, CountsBytesOverUtunKeepsTheSessionAcrossSleepAndWake) {
    HV_REQUIRE_ROOT();
    ping("192.0.2.1", 3, 1000);  // before the tunnel "came up": not part of the session
    post(VpnConnectionStatus::connected);
    EXPECT_EQ(monitor_->interface(), "utun");
    EXPECT_EQ(monitor_->sessionUsage(), BandwidthUsage(0, 0));

    // 5 echo requests of 1000 bytes of data: 1028 bytes of IP each, 1042 with the Ethernet header of a veth.
    ping("192.0.2.1", 5, 1000);
    ping("198.51.100.1", 20, 1000);  // over ipsec0: not counted with WireGuard selected
    loop_.advance(1s);
    auto usage = monitor_->sessionUsage();
    EXPECT_GE(usage.sent, 5u * 1028);
    EXPECT_LT(usage.sent, 5u * 1028 + 2000);  // a neighbour exchange at most besides the pings
    EXPECT_GE(usage.received, 5u * 1028);
    EXPECT_LT(usage.received, 5u * 1028 + 2000);

    post(VpnConnectionStatus::connected);  // ignored: the session goes on from the same start
    ping("192.0.2.1", 5, 1000);
    loop_.advance(1s);
    const auto beforeSleep = monitor_->sessionUsage();
    EXPECT_GE(beforeSleep.sent, 10u * 1028);

    center_.post(analytics::WorkspaceNotification::willSleep);
    ping("192.0.2.1", 5, 1000);
    loop_.advance(10s);
    EXPECT_EQ(monitor_->sessionUsage(), beforeSleep);  // no samples while asleep

    center_.post(analytics::WorkspaceNotification::didWake);
    loop_.advance(1s);
    EXPECT_GE(monitor_->sessionUsage().sent, 15u * 1028);  // the same starting counters after wake
    EXPECT_LT(monitor_->sessionUsage().sent, 15u * 1028 + 4000);
}

TEST_F(BandwidthNetnsTest, CountsIpsecInterfacesWithIkev2) {
    HV_REQUIRE_ROOT();
    defaults_.set("selectedProtocol", "ipsec");
    post(VpnConnectionStatus::connected);
    ping("192.0.2.1", 10, 1000);
    ping("198.51.100.1", 2, 500);
    loop_.advance(1s);
    const auto usage = monitor_->sessionUsage();
    EXPECT_GE(usage.sent, 2u * 528);
    EXPECT_LT(usage.sent, 2u * 528 + 2000);
}

}  // namespace
}  // namespace hv::connection
