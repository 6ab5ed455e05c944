#pragma once

// What the settings window's connection check meets on a real network, in two network namespaces joined by a
// veth pair: in "server" the captive-portal page (plain HTTP), the service emulator's API (HTTPS),
// strongSwan's charon answering IKE on UDP 500 and Debian's openvpn listening on TCP 1194; "client" has an
// address and a default route towards it. The test and the benchmark run the page on a thread inside
// "client".

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "connection/probes/Responders.h"
#include "emulator/ServiceEmulator.h"
#include "foundation/HVConstants.h"
#include "support/HttpsTestServer.h"
#include "support/Netns.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace hv::connection::test {

class CheckPagePeers {
  public:
    static constexpr const char* serverIp = "198.51.100.1";
    static constexpr const char* clientIp = "198.51.100.2";
    static constexpr int openVpnPort = 1194;
    static constexpr const char* portalPath = "/hotspot.html";
    static constexpr const char* charon = "/usr/lib/ipsec/charon";

    // Whether charon and openvpn are installed; the reason when not.
    static std::string missingPeer() {
        if (!std::filesystem::exists(charon)) return std::string(charon) + " is not installed";
        if (hv::test::runCommand({"sh", "-c", "command -v openvpn"}).exitCode != 0)
            return "openvpn is not installed";
        return {};
    }

    // Sets up both namespaces and every server; throws with the reason when a peer does not come up.
    CheckPagePeers() {
        clientNs = fixture.addNamespace("client");
        serverNs = fixture.addNamespace("server");
        fixture.link({clientNs, std::string(clientIp) + "/24", ""},
                     {serverNs, std::string(serverIp) + "/24", ""});
        restoreDefaultRoute();
        refuseNameServers();
        startCharon();
        startOpenVpn();
        ScopedNetns inside(serverNs);
        portal = std::make_unique<hv::test::HttpsTestServer>(serverIp);
        portal->route("GET", portalPath, [this](const hv::test::RecordedRequest&) {
            // A captive network answers every page with its sign-in page.
            return captive ? hv::test::Reply::text(200, "<html><body>Sign in to Hotel WiFi</body></html>")
                           : hv::test::Reply::text(200, "<HTML><BODY>Success</BODY></HTML>");
        });
        emulator::EmulatorOptions options;
        options.host = serverIp;
        options.certificatePath = leaf.chain.string();
        options.keyPath = leaf.key.string();
        options.consumerKey = HVConstants::consumerKey();
        options.consumerSecret = HVConstants::consumerSecret();
        options.serverDnsName = "vpn.halvane.test";
        options.serverIp = serverIp;
        options.openVpnTcpPort = openVpnPort;
        options.captiveEndpoints =
            nlohmann::json::array({{{"url", portal->url(portalPath)}, {"expectedResponse", "Success"}}});
        emulator = std::make_unique<emulator::ServiceEmulator>(options);
        if (!emulator->start()) throw std::runtime_error("the emulator did not start");
    }

    void removeDefaultRoute() { fixture.check(clientNs, {"ip", "route", "del", "default"}); }
    void restoreDefaultRoute() {
        fixture.check(clientNs, {"ip", "route", "replace", "default", "via", serverIp});
    }

    hv::test::NetnsFixture fixture;
    hv::test::TempDir dir;
    hv::test::TestPki pki;
    hv::test::CertFiles leaf = pki.leaf("server", {{}, {serverIp}});
    std::string clientNs, serverNs;
    std::unique_ptr<hv::test::HttpsTestServer> portal;
    std::unique_ptr<emulator::ServiceEmulator> emulator;
    std::atomic<bool> captive{false};

  private:
    // The machine's name servers answer nothing from the test network: their addresses are local in "server"
    // with nothing on port 53, so a look-up in "client" is refused at once instead of waiting out the
    // resolver's time-outs.
    void refuseNameServers() {
        std::ifstream resolv("/etc/resolv.conf");
        for (std::string line; std::getline(resolv, line);) {
            std::istringstream words(line);
            std::string keyword, address;
            if (!(words >> keyword >> address) || keyword != "nameserver") continue;
            if (address.find(':') != std::string::npos || address.starts_with("127.")) continue;
            fixture.check(serverNs, {"ip", "address", "add", address + "/32", "dev", "lo"});
        }
    }

    void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

    void startCharon() {
        const auto vici = dir / "charon.vici";
        write(dir / "strongswan.conf",
              "charon {\n  load_modular = no\n"
              "  load = random nonce x509 revocation constraints pubkey pkcs1 pkcs8 pem openssl curve25519 "
              "kernel-netlink socket-default vici sha1 sha2 hmac kdf gcm aes\n"
              "  plugins { vici { socket = unix://" +
                  vici.string() + " } }\n  filelog { stderr { default = 1 } }\n}\n");
        hv::test::SpawnOptions options;
        options.tmpfsDirs = {"/run"};
        options.env = {"STRONGSWAN_CONF=" + (dir / "strongswan.conf").string()};
        auto& process = fixture.spawn(serverNs, {charon}, options);
        for (int i = 0; i < 200 && !std::filesystem::exists(vici); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists(vici))
            throw std::runtime_error("charon did not start: " + process.output());
    }

    void startOpenVpn() {
        const auto cert = dir / "openvpn.pem", key = dir / "openvpn.key";
        const auto made = hv::test::runCommand(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-days", "1", "-subj", "/CN=check-peer", "-keyout", key.string(), "-out", cert.string()});
        if (made.exitCode != 0) throw std::runtime_error("no openvpn certificate: " + made.err);
        write(dir / "openvpn.conf", "proto tcp-server\nport " + std::to_string(openVpnPort) + "\nlocal " +
                                        serverIp + "\ndev null\ntls-server\nca " + cert.string() + "\ncert " +
                                        cert.string() + "\nkey " + key.string() + "\ndh none\nverb 3\n");
        auto& process = fixture.spawn(serverNs, {"openvpn", "--config", (dir / "openvpn.conf").string()});
        if (!process.waitForOutput("Listening for incoming TCP connection", std::chrono::seconds(10)))
            throw std::runtime_error("openvpn did not start: " + process.output());
    }
};

}  // namespace hv::connection::test
