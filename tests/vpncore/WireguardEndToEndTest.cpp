// WireGuard end to end: VpnCore registers its key with a local "/addKey" server that adds it to a real
// wireguard-go peer in one namespace, and the real helper, started on a temp socket in a second namespace,
// brings the tunnel up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ipc/HelperConnection.h"
#include "ipc/HelperToolProtocol.h"
#include "platform/RunLoop.h"
#include "support/HttpsTestServer.h"
#include "support/Netns.h"
#include "support/TestPki.h"
#include "support/WireguardTestServer.h"
#include "vpncore/RecordingDelegate.h"
#include "vpncore/TestServer.h"
#include "vpncore/VpnCore.h"

namespace hv::vpncore {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The connection manager's part, reduced to what the VPN core needs: the settings go to the helper over the
// IPC client, the helper's reports come back into VpnCore on the main queue.
class HelperDelegate final : public test::RecordingDelegate {
  public:
    struct Reports final : ipc::HelperToolProtocol {
        MainQueue& queue;
        VpnCore*& core;
        Reports(MainQueue& q, VpnCore*& c) : queue(q), core(c) {}
        void post(void (VpnCore::*report)()) {
            queue.post([this, report] { (core->*report)(); });
        }
        void logVerbose(const std::string&) override {}
        void logInfo(const std::string&) override {}
        void logDebug(const std::string&) override {}
        void logError(const std::string&) override {}
        void vpnStarting() override { post(&VpnCore::vpnStarting); }
        void vpnStartedWithFailReason(const std::optional<std::string>& reason) override {
            queue.post([this, reason] { core->vpnStarted(reason); });
        }
        void vpnStopping() override { post(&VpnCore::vpnStopping); }
        void vpnStopped() override { post(&VpnCore::vpnStopped); }
        void vpnTunnelDead() override { post(&VpnCore::vpnTunnelDead); }
        void vpnTunnelRevived() override { post(&VpnCore::vpnTunnelRevived); }
        void vpnTunnelKilled() override {}
        void setMTUResponseWithSucceded(bool) override {}
        void getMTUResponseWithMtuSize(const std::optional<std::string>&) override {}
        void mtuTestFinishedWithMtuSize(const std::optional<std::string>&) override {}
    };

    HelperDelegate(MainQueue& queue, VpnCore*& core) : reports_(std::make_shared<Reports>(queue, core)) {}

    std::string connect(const std::filesystem::path& socket) {
        auto connected = ipc::HelperConnection::connect(socket, reports_);
        if (auto* error = std::get_if<std::string>(&connected)) return *error;
        helper_ = std::move(std::get<0>(connected));
        return {};
    }
    void startVpn(const std::string& data) override {
        RecordingDelegate::startVpn(data);
        helper_->startVpnWith(data);
    }
    void stopVpn() override {
        RecordingDelegate::stopVpn();
        helper_->stopVpn();
    }

  private:
    std::shared_ptr<Reports> reports_;
    std::unique_ptr<ipc::HelperConnection> helper_;
};

TEST(WireguardEndToEndTest, ConnectsThroughTheHelperCarriesTrafficAndDisconnects) {
    HV_REQUIRE_ROOT();
    HV_REQUIRE_TOOL("wireguard-go");
    HV_REQUIRE_TOOL("wg");
    HV_REQUIRE_TOOL("nsenter");

    hv::test::TempDir dir;
    hv::test::NetnsFixture fixture;
    const auto srv = fixture.addNamespace("wgsrv");
    const auto cli = fixture.addNamespace("wgcli");
    fixture.link({srv, "192.0.2.1/24", ""}, {cli, "192.0.2.2/24", ""});
    fixture.check(cli, {"ip", "route", "add", "default", "via", "192.0.2.1"});

    // The server: wireguard-go and its key registration on loopback (its port is also the WireGuard port).
    hv::test::TestPki pki;
    hv::test::WireguardTestServer wireguard(fixture, srv, pki);
    const std::string port = wireguard.port();
    auto& addKey = wireguard.addKey();

    // The real helper in the client namespace, accepting this test program as its client.
    std::ofstream(dir / "resolv.conf") << "nameserver 192.0.2.53\n";
    const auto socket = dir / "helper.sock";
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    hv::test::SpawnOptions helperOptions;
    helperOptions.tmpfsDirs = {"/var/run/wireguard"};
    auto& helper =
        fixture.spawn(cli,
                      {HV_HELPER_EXE, "--socket", socket.string(), "--client", self, "--state",
                       (dir / "state.json").string(), "--resolv-conf", (dir / "resolv.conf").string()},
                      helperOptions);
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(socket)) << helper.output();

    RunLoop loop;
    MainQueue::install(&loop);
    VpnCore* corePointer = nullptr;
    HelperDelegate delegate(loop, corePointer);
    ASSERT_EQ(delegate.connect(socket), "");
    HttpSessionConfiguration http;
    http.caBundlePath = pki.root().cert.string();
    http.responseQueue = &loop;
    VpnCore core("unused", VpnCore::Dependencies{std::make_shared<HttpSession>(http), nullptr});
    corePointer = &core;
    core.setDelegate(&delegate);

    auto server = test::TestServer::wireguard(port, {"192.0.2.53"});
    server->host = "127.0.0.1";
    server->address = "192.0.2.1";
    const auto requested = std::chrono::steady_clock::now();
    core.connect(server, VPNProtocol::wireguard, std::nullopt, std::nullopt, ApiAuth{"user", "password"}, {},
                 delegate.startCompletion("done"));
    ASSERT_TRUE(loop.runUntil(
        [&] { return core.vpnStatus() == VpnConnectionStatus::connected || delegate.count("done:failed"); },
        30s))
        << helper.output();
    const auto elapsed = std::chrono::steady_clock::now() - requested;
    std::printf("connect request to connected: %.0f ms (of which the fixed switch delay 1000 ms)\n",
                std::chrono::duration<double, std::milli>(elapsed).count());
    EXPECT_THAT(delegate.events, ElementsAre("startVpn", "status:connecting", "done:ok", "status:connected"));
    ASSERT_EQ(addKey.requests().size(), 1u);

    // Traffic crosses the tunnel: the server's tunnel address answers, and the server saw our handshake.
    EXPECT_NE(fixture.run(cli, {"ip", "-o", "link", "show"}).out.find("utun"), std::string::npos);
    EXPECT_NE(fixture.run(cli, {"ip", "route", "get", "10.8.0.1"}).out.find("dev utun"), std::string::npos);
    EXPECT_TRUE(fixture.run(cli, {"ping", "-c", "1", "-W", "3", "10.8.0.1"}).ok());
    EXPECT_NE(wireguard.run({"wg", "show", "wg0", "latest-handshakes"}).out.find("\t"), std::string::npos);

    delegate.events.clear();
    core.disconnect(delegate.stopCompletion("stop"));
    ASSERT_TRUE(loop.runUntil([&] { return core.vpnStatus() == VpnConnectionStatus::disconnected; }, 15s))
        << helper.output();
    EXPECT_THAT(delegate.events,
                ElementsAre("stopVpn", "status:disconnecting", "status:disconnected", "stop:ok"));
    // The tunnel device is gone (10.8.0.1 itself stays reachable over the plain link, so a ping proves
    // nothing).
    EXPECT_EQ(fixture.run(cli, {"ip", "-o", "link", "show"}).out.find("utun"), std::string::npos);
    MainQueue::install(nullptr);
}

}  // namespace
}  // namespace hv::vpncore
