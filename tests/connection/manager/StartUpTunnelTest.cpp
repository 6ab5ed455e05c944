// An IKEv2 tunnel that outlived the application's earlier run, with the real VPN core over the system VPN
// configuration and an IPsec daemon that still holds the tunnel: at start-up the manager sees it connected,
// counts it as a running attempt, can stop it, and reports its drop.
#include <gmock/gmock.h>

#include "connection/manager/RealCoreFixture.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;
using vpncore::VpnConnectionStatus;

class StartUpTunnelTest : public test::RealCoreManagerTest {
  protected:
    // The earlier run: its IKEv2 tunnel is up, its profile stored; then it ends without a stop.
    void earlierRunLeavesItsTunnelUp() {
        auto core = makeCore();
        const auto reference =
            Keychain::persistentReference(ConnectionManager::tokenKeychainService, "oauth-token");
        ASSERT_TRUE(reference);
        bool connected = false;
        core->connect(vpncore::test::TestServer::wireguard("443"), vpncore::VPNProtocol::ikev2, "oauth-token",
                      *reference, std::nullopt, {true, false},
                      [&](bool ok, std::optional<vpncore::ConnectionError>) { connected = ok; });
        loop_.advance(1s);
        settle();
        ASSERT_TRUE(connected);
        core.reset();
        systemVpn_.reset();
        ASSERT_TRUE(daemon_->established);
    }

    // The application starts again.
    ConnectionManager& start() {
        selectProtocol("ipsec");
        auto& manager = make(std::make_unique<RealVpnCore>(makeCore()));
        settle();
        return manager;
    }
};

TEST_F(StartUpTunnelTest, AnIkev2TunnelUpAtStartIsARunningAttemptAndItsDropIsReported) {
    earlierRunLeavesItsTunnelUp();
    auto& manager = start();
    EXPECT_EQ(manager.vpnStatus(), VpnConnectionStatus::connected);
    EXPECT_EQ(manager.vpnConnection().vpnStatus(), VpnConnectionStatus::connected);
    EXPECT_TRUE(manager.isCurrentlyConnected());
    EXPECT_EQ(manager.connectionTracker().state(), analytics::ConnectionTracker::AttemptState::started);
    EXPECT_EQ(daemon_->count("initiate"), 1) << "only the earlier run started it";

    // The server drops the tunnel.
    daemon_->handler(SystemVpnConfiguration::tunnelName, false);
    settle();
    EXPECT_EQ(manager.vpnStatus(), VpnConnectionStatus::disconnected);
    EXPECT_THAT(events(), Contains("Connection dropped"));
    EXPECT_THAT(serviceQuality_, Contains(vpncore::ErrorKind::reconnectFailed));
}

TEST_F(StartUpTunnelTest, TheUserStopsAnIkev2TunnelUpAtStart) {
    earlierRunLeavesItsTunnelUp();
    auto& manager = start();
    ASSERT_EQ(manager.vpnStatus(), VpnConnectionStatus::connected);

    bool stopped = false;
    manager.disconnect([&](std::optional<vpncore::ConnectionError> error) { stopped = !error; });
    settle();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(daemon_->count("terminate"), 1) << "the stop reached the tunnel";
    EXPECT_FALSE(daemon_->established);
    EXPECT_EQ(manager.vpnStatus(), VpnConnectionStatus::disconnected);
    EXPECT_THAT(events(), Contains("Connection terminated"));
    EXPECT_THAT(events(), Not(Contains("Connection dropped")));
}

}  // namespace
}  // namespace hv::connection
