#pragma once

// The manager with the real VPN core: IKEv2 through the system VPN configuration and an IPsec daemon the test
// scripts.
#include "connection/manager/ManagerFixture.h"
#include "platform/http/HttpSession.h"
#include "vpncore/FakeIpsecDaemon.h"
#include "vpncore/TestServer.h"

namespace hv::connection::test {

class RealCoreManagerTest : public ManagerTest {
  protected:
    ~RealCoreManagerTest() override {
        // Before the daemon's worker threads and the configuration go.
        manager_.reset();
    }

    std::unique_ptr<vpncore::VpnCore> makeCore() {
        SystemVpnConfiguration::Options options;
        options.profilePath = analytics_.dir / "ikev2-profile.json";
        options.daemon = daemon_;
        options.onDemandRetryInterval = std::chrono::seconds(5);
        systemVpn_ = std::make_shared<SystemVpnConfiguration>(options);
        HttpSessionConfiguration http;
        http.responseQueue = &loop_.loop();
        return std::make_unique<vpncore::VpnCore>(
            ConnectionManager::tokenKeychainService,
            vpncore::VpnCore::Dependencies{std::make_shared<HttpSession>(http), systemVpn_});
    }
    // Lets the daemon's worker thread and the main queue finish what they do.
    void settle() {
        loop_.runUntil([] { return false; }, std::chrono::milliseconds(150));
        loop_.drain();
    }

    std::shared_ptr<vpncore::test::FakeIpsecDaemon> daemon_ =
        std::make_shared<vpncore::test::FakeIpsecDaemon>();
    std::shared_ptr<SystemVpnConfiguration> systemVpn_;
};

}  // namespace hv::connection::test
