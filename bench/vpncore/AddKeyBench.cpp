// The "/addKey" round trip of a WireGuard connect (key pair, request, reply, tunnel settings) against a local
// HTTPS server, with the bare HTTPS GET of the same URL as the baseline.
#include <benchmark/benchmark.h>

#include "platform/RunLoop.h"
#include "support/HttpsTestServer.h"
#include "support/TestPki.h"
#include "vpncore/AddKeyRequest.h"
#include "vpncore/VpnManagerWireguard.h"

namespace hv::vpncore {
namespace {

// Times a WireGuard connect up to the startVpn call, and a bare GET of the same route as the
// baseline. Fixture gives both the same kind of server, canned reply, session and run loop, so the
// gap between them shows what the manager adds. Delegate counts the startVpn calls, and the
// connect benchmark runs the loop until that count grows. Server is a stub that leads the manager
// to the local HTTPS port. The fixture installs its loop as the main queue for its lifetime, so
// two must not overlap.
struct Fixture {
    hv::test::TestPki pki;
    hv::test::HttpsTestServer server{pki.leaf("addkey", {.ipAddresses = {"127.0.0.1"}})};
    RunLoop loop;
    // Declared last and so released first, while the loop it delivers replies to still exists.
    std::shared_ptr<HttpSession> session;

    Fixture() {
        MainQueue::install(&loop);
        server.route(
            "GET", "/addKey",
            hv::test::Reply::json(
                200, R"({"status":"OK","server_key":"HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=",)"
                     R"("server_port":51820,"peer_ip":"10.8.0.2/32","peer_pubkey":"x","dns_servers":[]})"));
        HttpSessionConfiguration configuration;
        // The session trusts the root that issued the server's certificate; without it the TLS
        // handshake would fail.
        configuration.caBundlePath = pki.root().cert.string();
        // Replies arrive on the loop the benchmark itself runs, so callbacks run inside runUntil
        // and need no locking.
        configuration.responseQueue = &loop;
        session = std::make_shared<HttpSession>(configuration);
    }
    // Runs before the members are destroyed, so the main queue never points at a dead loop.
    ~Fixture() { MainQueue::install(nullptr); }
};

struct Delegate final : VpnConnectionDelegate {
    int started = 0;
    void didChangeStatus(VpnConnectionStatus) override {}
    void didFinishInitializing() override {}
    // The end of the measured path: the manager has its reply and hands over the tunnel settings.
    void startVpn(const std::string&) override { ++started; }
    void stopVpn() override {}
};

class Server final : public VPNServer {
  public:
    struct Configuration final : VPNConfiguration {
        std::string portText;
        std::string name() const override { return "wg"; }
        VPNProtocol vpnType() const override { return VPNProtocol::wireguard; }
        std::string dns1() const override { return ""; }
        std::string dns2() const override { return ""; }
        std::string dns3() const override { return ""; }
        bool useRode() const override { return false; }
        std::optional<std::string> port() const override { return portText; }
        std::optional<std::string> clientdata() const override { return std::nullopt; }
        std::optional<std::string> portrange() const override { return std::nullopt; }
        std::optional<std::string> localdns() const override { return std::nullopt; }
        std::vector<std::string> dnsServers() const override { return {}; }
        std::string description() const override { return "{}"; }
    };
    explicit Server(std::uint16_t port) : configuration_(std::make_shared<Configuration>()) {
        // The test server's port is known only at run time, so it is passed on here as the text
        // that port() returns.
        configuration_->portText = std::to_string(port);
    }
    std::int64_t id() const override { return 1; }
    std::string ip() const override { return "192.0.2.1"; }
    std::optional<std::string> ipv6() const override { return std::nullopt; }
    std::optional<std::int64_t> mtu() const override { return std::nullopt; }
    std::int64_t group() const override { return 0; }
    std::string countryCode() const override { return "DE"; }
    std::string apiName() const override { return "bench"; }
    std::optional<std::string> displayName() const override { return std::nullopt; }
    // Of the two addresses only this one reaches the local server, and it matches the certificate.
    // The one from ip() lies in a range reserved for documentation.
    std::string dnsName() const override { return "127.0.0.1"; }
    std::vector<std::shared_ptr<const VPNConfiguration>> vpnConfigurations() const override {
        return {configuration_};
    }
    bool isFull() const override { return false; }
    bool isPrivateIp() const override { return false; }
    std::string name() const override { return "bench"; }
    VPNProtocol vpnType() const override { return VPNProtocol::wireguard; }
    std::string description() const override { return "bench"; }

  private:
    std::shared_ptr<Configuration> configuration_;
};

void BM_AddKeyRoundTrip(benchmark::State& state) {
    Fixture fixture;
    Delegate delegate;
    // Declared after the delegate, to which it gets a raw pointer, so the manager is gone first.
    VpnManagerWireguard manager(fixture.session);
    manager.setDelegate(&delegate);
    const auto server = std::make_shared<Server>(fixture.server.port());
    for (auto _ : state) {
        // The count is never reset, so each iteration waits for it to pass its own starting value:
        // from 3 to 4, for example.
        const int before = delegate.started;
        manager.connect(server, std::nullopt, std::nullopt, ApiAuth{"user", "password"}, nullptr);
        fixture.loop.runUntil([&] { return delegate.started > before; }, std::chrono::seconds(5));
        // Tells the manager that the tunnel is up, which ends this attempt before the next
        // connect. It is part of the measured time.
        manager.vpnStarted(std::nullopt);
    }
}
BENCHMARK(BM_AddKeyRoundTrip)->Unit(benchmark::kMillisecond);

void BM_BareHttpsGetBaseline(benchmark::State& state) {
    Fixture fixture;
    // The key is a constant, so this baseline contains no key generation.
    const std::string url = fixture.server.url("/addKey?pubkey=x");
    for (auto _ : state) {
        // A fresh flag for each request, set by the reply; the wait ends after 5 s at the latest.
        bool done = false;
        fixture.session->send(HttpRequest{HttpMethod::get, url, {}, std::nullopt},
                              [&](HttpResponse) { done = true; });
        fixture.loop.runUntil([&] { return done; }, std::chrono::seconds(5));
    }
}
BENCHMARK(BM_BareHttpsGetBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hv::vpncore

BENCHMARK_MAIN();
