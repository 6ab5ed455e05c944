// The probes against real servers in a network namespace: strongSwan's charon on UDP 500, and Debian's
// openvpn in TCP mode without and with tls-auth (which drops the unsigned hard reset, so the probe times
// out).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "connection/Ikev2Ping.h"
#include "connection/OpenVpnTcpPing.h"
#include "connection/probes/Responders.h"
#include "platform/RunLoop.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCharon = "/usr/lib/ipsec/charon";

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// a server started next reads it.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// done tells a probe that reported from a wait that ran out: in the second case time and error are
// both empty too.
struct Result {
    bool done = false;
    std::optional<double> time;
    std::optional<PingError> error;
};

class ProbePeerTest : public ::testing::Test {
  protected:
    // Without root it returns before the queue is installed and the namespace is made, so ns_
    // stays empty.
    void SetUp() override {
        if (!hv::test::requireRoot()) return;
        MainQueue::install(&loop_);
        ns_ = fixture_.addNamespace("peer");
    }
    // Runs before the members are destroyed, so the main queue no longer points to loop_ when that
    // goes.
    void TearDown() override { MainQueue::install(nullptr); }

    // The caller's function does the sending because the probes take their completion differently:
    // Ikev2Ping through setOnCompletion() beforehand, OpenVpnTcpPing as the last argument of
    // send().
    Result runProbe(const std::function<void(VpnProtocolPing::Completion)>& send) {
        Result result;
        // The completion writes to a local, so it has to run before this function returns. The 5 s
        // limit below leaves room for the slowest expected case, a silent server at 3.6 s.
        send([&](std::optional<double> time, std::optional<PingError> error) {
            result = {true, time, std::move(error)};
        });
        loop_.runUntil([&] { return result.done; }, 5s);
        return result;
    }

    // openvpn in TCP server mode on 127.0.0.1:1194 inside the namespace, with a self-signed EC certificate.
    void startOpenVpn(bool tlsAuth) {
        const auto cert = dir_ / "cert.pem";
        const auto key = dir_ / "key.pem";
        auto made = hv::test::runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                                          "/CN=probe-peer", "-keyout", key.string(), "-out", cert.string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // The certificate is self-signed, so the same file serves as ca and cert. "dev null"
        // spares the server a tunnel device.
        std::string config = "proto tcp-server\nport 1194\nlocal 127.0.0.1\ndev null\ntls-server\nca " +
                             cert.string() + "\ncert " + cert.string() + "\nkey " + key.string() +
                             "\ndh none\nverb 3\n";
        // Only the server gets this key. The probe has no way to sign its reset with it.
        if (tlsAuth) {
            const auto ta = dir_ / "ta.key";
            auto secret = hv::test::runCommand({"openvpn", "--genkey", "secret", ta.string()});
            ASSERT_EQ(secret.exitCode, 0) << secret.err;
            config += "tls-auth " + ta.string() + " 0\n";
        }
        writeText(dir_ / "server.conf", config);
        auto& process = fixture_.spawn(ns_, {"openvpn", "--config", (dir_ / "server.conf").string()});
        // A probe sent before the port is open would be refused at once instead of meeting the
        // behaviour under test.
        ASSERT_TRUE(process.waitForOutput("Listening for incoming TCP connection", 10s)) << process.output();
    }

    RunLoop loop_;
    hv::test::NetnsFixture fixture_;
    hv::test::TempDir dir_;
    std::string ns_;
};

TEST_F(ProbePeerTest, CharonAnswersTheIkeProbe) {
    if (!std::filesystem::exists(kCharon)) GTEST_SKIP() << kCharon << " is not installed";
    // The vici socket goes into the test's own directory, where its appearance doubles as the
    // start-up signal below. Logging to stderr fills charon.output() for the failure messages.
    writeText(dir_ / "strongswan.conf",
              "charon {\n  load_modular = no\n"
              "  load = random nonce x509 revocation constraints pubkey pkcs1 pkcs8 pem openssl curve25519 "
              "kernel-netlink socket-default vici sha1 sha2 hmac kdf gcm aes\n"
              "  plugins { vici { socket = unix://" +
                  (dir_ / "charon.vici").string() +
                  " } }\n"
                  "  filelog { stderr { default = 1 } }\n}\n");
    hv::test::SpawnOptions options;
    // A fresh /run keeps this charon's run-time files apart from those of the host.
    options.tmpfsDirs = {"/run"};
    options.env = {"STRONGSWAN_CONF=" + (dir_ / "strongswan.conf").string()};
    auto& charon = fixture_.spawn(ns_, {kCharon}, options);
    // Polls for at most 100 x 50 ms = 5 s.
    for (int i = 0; i < 100 && !std::filesystem::exists(dir_ / "charon.vici"); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(dir_ / "charon.vici")) << charon.output();

    test::ScopedNetns inside(ns_);
    auto probe = std::make_shared<Ikev2Ping>();
    const Result result = runProbe([&](VpnProtocolPing::Completion completion) {
        probe->setOnCompletion(std::move(completion));
        probe->send("127.0.0.1", Ikev2Ping::defaultPort, 3.1);
    });
    ASSERT_TRUE(result.done);
    // Results are whole seconds cut down, so an answer within the first second is exactly 0. An
    // empty time differs from 0.0 and fails here as well.
    EXPECT_EQ(result.time, 0.0) << (result.error ? result.error->description : "") << charon.output();
    EXPECT_TRUE(probe->roundTripMilliseconds());
}

TEST_F(ProbePeerTest, OpenVpnWithoutTlsAuthAnswersTheTcpProbe) {
    HV_REQUIRE_TOOL("openvpn");
    startOpenVpn(false);
    test::ScopedNetns inside(ns_);
    auto probe = std::make_shared<OpenVpnTcpPing>();
    const Result result = runProbe([&](VpnProtocolPing::Completion completion) {
        probe->send("127.0.0.1", 1194, 3.1, std::move(completion));
    });
    ASSERT_TRUE(result.done);
    EXPECT_TRUE(result.time) << (result.error ? result.error->description : "");
    EXPECT_LT(*result.time, 3.0);
}

TEST_F(ProbePeerTest, OpenVpnWithTlsAuthStaysSilentUntilTheDeadline) {
    HV_REQUIRE_TOOL("openvpn");
    startOpenVpn(true);
    test::ScopedNetns inside(ns_);
    auto probe = std::make_shared<OpenVpnTcpPing>();
    const auto start = std::chrono::steady_clock::now();
    const Result result = runProbe([&](VpnProtocolPing::Completion completion) {
        probe->send("127.0.0.1", 1194, 3.1, std::move(completion));
    });
    ASSERT_TRUE(result.done);
    EXPECT_FALSE(result.time);
    EXPECT_TRUE(result.error);
    // The time-out of 3.1 s plus 0.5 s gives 3.6 s. Ending much earlier would mean a refused
    // connection or an answer, not silence.
    EXPECT_NEAR(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.6, 0.1);
}

}  // namespace
}  // namespace hv::connection
