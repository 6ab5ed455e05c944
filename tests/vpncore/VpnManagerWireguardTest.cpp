/*
 * Drives the WireGuard manager through whole connection attempts against a local HTTPS server. A
 * connect registers the public key with GET /addKey, and a good reply leads to a startVpn call
 * whose JSON combines the reply with the server record. From there the tests play the helper: they
 * call vpnStarting, vpnStarted, vpnStopping and vpnStopped themselves and check which statuses and
 * completions come out, and in what order. Network waits run through the loop, while the helper's
 * reports take effect within the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/TestPki.h"
#include "support/VirtualRunLoop.h"
#include "vpncore/AddKeyRequest.h"
#include "vpncore/RecordingDelegate.h"
#include "vpncore/TestServer.h"
#include "vpncore/VpnManagerWireguard.h"

namespace hv::vpncore {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const ApiAuth kAuth{"user@example.com", "s3cret-pass"};
// 44 base64 characters for a 32-byte key, the last being padding; the answer table cuts and alters
// it.
const std::string kServerKey = "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=";

// peerIp and serverPort are pasted in as raw JSON, so a caller adds the quotes itself and can send
// a port as a string. An empty peerIp leaves the member out. The DNS server and the optional
// server_ip differ from the test record's values on purpose: settings that show them would have
// been taken from the wrong source.
std::string replyJson(const std::string& serverKey = kServerKey,
                      const std::string& peerIp = "\"10.8.0.2/32\"", const std::string& serverPort = "51820",
                      bool withServerIp = false) {
    std::string json = R"({"status":"OK","server_key":")" + serverKey + R"(","server_port":)" + serverPort;
    if (withServerIp) json += R"(,"server_ip":"198.51.100.9")";
    if (!peerIp.empty()) json += R"(,"peer_ip":)" + peerIp;
    json += R"(,"peer_pubkey":"x","dns_servers":["9.9.9.9"],"extra":true})";
    return json;
}

class VpnManagerWireguardTest : public ::testing::Test {
  protected:
    VpnManagerWireguardTest()
        : leaf_(pki_.leaf("addkey", {{"localhost"}, {"127.0.0.1", "127.0.0.2"}})), server_(leaf_) {
        HttpSessionConfiguration configuration;
        configuration.caBundlePath = pki_.root().cert.string();
        // Replies arrive through the loop, so a test can act between a request and its reply
        // simply by not running it.
        configuration.responseQueue = &loop_.loop();
        session_ = std::make_shared<HttpSession>(configuration);
        manager_ = std::make_unique<VpnManagerWireguard>(session_);
        manager_->setDelegate(&delegate_);
        capture_.forbid(kAuth.password);
        // The Basic header holds the password in base64, where a search for the plain text would
        // miss it, so both forms are forbidden in the log.
        capture_.forbid(base64Encode(kAuth.user + ":" + kAuth.password));
    }

    // With the default host "localhost" and this port, the registration reaches server_.
    std::shared_ptr<test::TestServer> record() {
        return test::TestServer::wireguard(std::to_string(server_.port()));
    }

    // Connects and waits until the attempt ended in a completion or a start request.
    void connectAndWait(std::shared_ptr<const VPNServer> server) {
        // Counted before the connect because some failures are recorded inside the call itself.
        // The wait ends at the first new event; a test that expects more has to run the loop
        // again.
        const auto before = delegate_.events.size();
        manager_->connect(std::move(server), std::nullopt, std::nullopt, kAuth,
                          delegate_.startCompletion("done"));
        loop_.runUntil([&] { return delegate_.events.size() > before; });
    }

    // Dereferences the manager's keys, so it is for use after a connect.
    std::string ourKey() const { return keyToBase64(manager_->keys()->publicKey); }

    hv::test::VirtualRunLoop loop_;
    hv::test::LogCapture capture_;
    // Order matters from here: the leaf is issued by pki_ and server_ is built from the leaf. The
    // manager comes last and is therefore destroyed first, while its session and delegate still
    // exist.
    hv::test::TestPki pki_;
    hv::test::CertFiles leaf_;
    hv::test::HttpsTestServer server_;
    std::shared_ptr<HttpSession> session_;
    test::RecordingDelegate delegate_;
    std::unique_ptr<VpnManagerWireguard> manager_;
};

TEST(AddKeyRequestTest, QueryEncodingAndUrl) {
    // Base64 uses "+", "/" and "=". A "+" in a query is often read as a space, so it must be
    // escaped, while "/" may stand as it is.
    EXPECT_EQ(AddKeyRequest::percentEncodeQueryValue("ab+/c=="), "ab%2B/c%3D%3D");
    EXPECT_EQ(AddKeyRequest::percentEncodeQueryValue(":#[]@!$&'()*,; %"),
              "%3A%23%5B%5D%40%21%24%26%27%28%29%2A%2C%3B%20%25");
    EXPECT_EQ(AddKeyRequest::url("fra-01.example.net", 443), "https://fra-01.example.net:443/addKey");
    // The part before "@" would count as user information, and the request would go to
    // real.example.net.
    EXPECT_EQ(AddKeyRequest::url("evil.example@real.example.net", 443), std::nullopt);
    // The port and /addKey would end up inside the query.
    EXPECT_EQ(AddKeyRequest::url("host/path?x=", 443), std::nullopt);
    EXPECT_EQ(AddKeyRequest::url("", 443), std::nullopt);
}

TEST(AddKeyRequestTest, PortFromTheConfigurationOr1337) {
    struct Row {
        std::optional<std::string> port;
        std::uint64_t expected;
    };
    // A leading plus is accepted, a minus is not. The last row has 20 digits and exceeds the
    // largest 64-bit number, about 1.8e19, so it falls back instead of wrapping around.
    const Row rows[] = {{"443", 443},
                        {"+51820", 51820},
                        {"abc", 1337},
                        {"", 1337},
                        {std::nullopt, 1337},
                        {"-1", 1337},
                        {"99999999999999999999", 1337}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port.value_or("<none>"));
        EXPECT_EQ(AddKeyRequest::port(*test::TestServer::wireguard(row.port)), row.expected);
    }
    auto noConfiguration = std::make_shared<test::TestServer>();
    EXPECT_EQ(AddKeyRequest::port(*noConfiguration), 1337u);
}

TEST_F(VpnManagerWireguardTest, RegistersTheKeyAndHandsTheSettingsToTheDelegate) {
    server_.route("GET", "/addKey", hv::test::Reply::json(200, replyJson()));
    auto server = record();
    server->mtuValue = 1380;
    connectAndWait(server);

    ASSERT_THAT(delegate_.events, ElementsAre("startVpn"));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path(), "/addKey");
    EXPECT_EQ(request.query(), "pubkey=" + AddKeyRequest::percentEncodeQueryValue(ourKey()));
    // A 32-byte key in base64 ends in one "=", so its escaped form has to appear.
    EXPECT_THAT(request.query(), HasSubstr("%3D"));
    EXPECT_EQ(request.query().find_first_of("+="), 6u);  // only the "=" of "pubkey="
    EXPECT_EQ(request.header("Authorization"), "Basic " + base64Encode(kAuth.user + ":" + kAuth.password));
    EXPECT_TRUE(request.body.empty());

    const auto settings = nlohmann::json::parse(delegate_.settings.at(0));
    // The reply carries the key in base64 but the helper gets hex; the lambda turns the decoded
    // array into the byte string keyToHex takes.
    EXPECT_EQ(settings["serverKey"], *keyToHex([&] {
                  const auto key = *keyFromBase64(kServerKey);
                  return std::string(key.begin(), key.end());
              }()));
    const auto& privateKey = manager_->keys()->privateKey;
    EXPECT_EQ(settings["privateKey"], *keyToHex(std::string(privateKey.begin(), privateKey.end())));
    EXPECT_EQ(settings["serverIp"], "203.0.113.7");
    EXPECT_EQ(settings["serverPort"], server_.port());
    EXPECT_EQ(settings["mtu"], 1380);
    EXPECT_EQ(settings["peerIp"], "10.8.0.2/32");
    EXPECT_EQ(settings["dnsServers"], nlohmann::json::array({"10.8.0.1"}));
    EXPECT_EQ(settings["prefix"], "0.0.0.0");
    EXPECT_EQ(settings["subnet"], 0);
    EXPECT_TRUE(capture_.contains("Registering pubkey with server..."));
    EXPECT_EQ(manager_->vpnStatus(), VpnConnectionStatus::invalid);  // only the helper's reports move it
}

TEST_F(VpnManagerWireguardTest, PortNotANumberUses1337) {
    std::unique_ptr<hv::test::HttpsTestServer> on1337;
    try {
        on1337 = std::make_unique<hv::test::HttpsTestServer>(leaf_, "127.0.0.2", 1337);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "port 1337 on 127.0.0.2 is not available: " << e.what();
    }
    on1337->route("GET", "/addKey", hv::test::Reply::json(200, replyJson()));
    auto server = test::TestServer::wireguard("not a number");
    server->host = "127.0.0.2";
    connectAndWait(server);
    EXPECT_EQ(on1337->requests().size(), 1u);
    ASSERT_THAT(delegate_.events, ElementsAre("startVpn"));
    // The fallback port also goes into the tunnel settings, not just the registration URL.
    EXPECT_EQ(nlohmann::json::parse(delegate_.settings.at(0))["serverPort"], 1337);
}

TEST_F(VpnManagerWireguardTest, NoConfigurationSendsNoRequest) {
    auto server = std::make_shared<test::TestServer>();
    connectAndWait(server);
    EXPECT_THAT(delegate_.events, ElementsAre("done:failed:NoNetworkConfigurationError:de-fra-01 wireguard"));
    // Gives a request sent by mistake time to arrive before the zero counts are checked.
    loop_.runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(server_.requests().size(), 0u);
    EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(VpnManagerWireguardTest, MissingApiCredentialsFailWithNoApiToken) {
    manager_->connect(record(), std::nullopt, std::nullopt, std::nullopt, delegate_.startCompletion("done"));
    // No loop run is needed: the failure is reported before connect returns.
    EXPECT_THAT(delegate_.events, ElementsAre("done:failed:NoUserSet:"));
}

TEST_F(VpnManagerWireguardTest, AnswerTable) {
    struct Row {
        const char* name;
        hv::test::Reply reply;
        std::string expectedKind;  // empty: the settings go to the helper
        std::string detailsPrefix;
    };
    // The key with "A" in place of "=" still has 44 characters but decodes to 33 bytes. A body
    // that is not UTF-8 is described by its size, here 3 bytes. An error status outweighs a valid
    // body, and an empty body is a response error even with status 200.
    const std::vector<Row> rows = {
        {"no server_ip is fine", hv::test::Reply::json(200, replyJson()), "", ""},
        {"server_ip present is ignored",
         hv::test::Reply::json(201, replyJson(kServerKey, "\"10.8.0.2\"", "51820", true)), "", ""},
        {"missing peer_ip", hv::test::Reply::json(200, replyJson(kServerKey, "")), "AddKeyResponseParseError",
         "Response: {"},
        {"server_port as string",
         hv::test::Reply::json(200, replyJson(kServerKey, "\"10.8.0.2\"", "\"51820\"")),
         "AddKeyResponseParseError", "Response: {"},
        {"server key of 43 characters", hv::test::Reply::json(200, replyJson(kServerKey.substr(0, 43))),
         "AddKeyResponseParseError", "Response: {"},
        {"server key without final =", hv::test::Reply::json(200, replyJson(kServerKey.substr(0, 43) + "A")),
         "AddKeyResponseParseError", "Response: {"},
        {"peer_ip not an address", hv::test::Reply::json(200, replyJson(kServerKey, "\"10.8.0.300\"")),
         "AddKeyResponseParseError", "Response: {"},
        {"not JSON, not UTF-8", hv::test::Reply::text(200, "\xff\xfe\xfd"), "AddKeyResponseParseError",
         "Response: 3 bytes ourKey: "},
        {"error status with a valid body", hv::test::Reply::json(500, replyJson()), "AddKeyResponseError",
         "StatusCode: Optional(500)"},
        {"no body", hv::test::Reply::text(200, ""), "AddKeyResponseError", "StatusCode: Optional(200)"},
        {"no body on 404", hv::test::Reply::text(404, ""), "AddKeyResponseError",
         "StatusCode: Optional(404)"},
        {"connection dropped", hv::test::Reply::dropped(), "AddKeyFailed", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        delegate_.events.clear();
        // A row that reaches startVpn leaves its start completion waiting. With the same manager,
        // the next connect would first record a "Replaced by a later connect request." failure,
        // and connectAndWait would stop at that event.
        manager_ = std::make_unique<VpnManagerWireguard>(session_);
        manager_->setDelegate(&delegate_);
        server_.route("GET", "/addKey", row.reply);
        connectAndWait(record());
        ASSERT_EQ(delegate_.events.size(), 1u);
        if (row.expectedKind.empty()) {
            EXPECT_EQ(delegate_.events[0], "startVpn");
            continue;
        }
        EXPECT_THAT(delegate_.events[0],
                    StartsWith("done:failed:" + row.expectedKind + ":" + row.detailsPrefix));
        // Parse errors also quote the public key of this attempt, so ourKey() must be read before
        // the next row replaces the manager.
        if (row.expectedKind == "AddKeyResponseParseError") {
            EXPECT_THAT(delegate_.events[0], HasSubstr(" ourKey: " + ourKey()));
        }
    }
}

TEST_F(VpnManagerWireguardTest, StartCompletionIsCalledOnceAndBeforeTheStatus) {
    server_.route("GET", "/addKey", hv::test::Reply::json(500, replyJson()));
    connectAndWait(record());
    ASSERT_EQ(delegate_.count("done:failed:AddKeyResponseError"), 1);
    manager_->vpnStarted(std::string("late"));  // a late report does not call it again
    EXPECT_EQ(delegate_.count("done:"), 1);

    delegate_.events.clear();
    server_.route("GET", "/addKey", hv::test::Reply::json(200, replyJson()));
    connectAndWait(record());
    manager_->vpnStarting();
    // Text here means the tunnel failed to start; nullopt would mean it is up.
    manager_->vpnStarted(std::string("Device refused the configuration"));
    EXPECT_THAT(
        delegate_.events,
        ElementsAre("startVpn", "status:connecting",
                    "done:failed:TunnelStartFailed:Device refused the configuration", "status:disconnected"));
    EXPECT_EQ(manager_->connectedDate(), std::nullopt);
}

TEST_F(VpnManagerWireguardTest, AReplacedStartCompletionGetsAFailure) {
    server_.route("GET", "/addKey", hv::test::Reply::json(200, replyJson()));
    // The loop does not run between the two connects, so the second one finds the first still
    // waiting for its reply.
    manager_->connect(record(), std::nullopt, std::nullopt, kAuth, delegate_.startCompletion("first"));
    manager_->connect(record(), std::nullopt, std::nullopt, kAuth, delegate_.startCompletion("second"));
    loop_.runUntil([&] { return delegate_.count("startVpn") > 0; });
    // Time for the first reply to come in too; if it were used, a second "startVpn" would be
    // recorded.
    loop_.runUntil([] { return false; }, std::chrono::milliseconds(200));
    // The first request's reply is dropped: only the second one's keys go to the helper.
    EXPECT_THAT(delegate_.events,
                ElementsAre("first:failed:Unknown:Replaced by a later connect request.", "startVpn"));
    manager_->vpnStarted(std::nullopt);
    EXPECT_THAT(delegate_.events, ElementsAre(testing::_, "startVpn", "second:ok", "status:connected"));
    EXPECT_EQ(manager_->connectedServer(), manager_->connectingToServer());
    EXPECT_TRUE(manager_->connectedDate());
}

// The user stops while the key registration is in flight: the request ends at the stop, and the late reply
// starts no tunnel.
TEST_F(VpnManagerWireguardTest, AStopDuringTheRegistrationEndsTheRequestAndTheLateReplyStartsNothing) {
    hv::test::Reply late = hv::test::Reply::json(200, replyJson());
    // The delay keeps the reply back until after the stop.
    late.delay = std::chrono::milliseconds(100);
    server_.route("GET", "/addKey", late);
    manager_->connect(record(), std::nullopt, std::nullopt, kAuth, delegate_.startCompletion("done"));
    // Waits until the server has the request, so the stop falls between request and reply and not
    // before sending.
    ASSERT_TRUE(loop_.runUntil([&] { return server_.requests().size() == 1; }));
    manager_->disconnect(delegate_.stopCompletion("stop"));
    // Ends on either outcome, a wrongly started tunnel or the log line for the dropped reply, so
    // the check below runs once the reply has really been handled.
    loop_.runUntil([&] {
        return delegate_.count("startVpn") > 0 || capture_.contains("dropped the reply of an ended connect");
    });
    EXPECT_THAT(delegate_.events,
                ElementsAre("done:failed:Unknown:Stopped by a disconnect request.", "stopVpn"));
    // The stop completion waits for this report and comes after the status, whereas a start
    // completion comes before it.
    manager_->vpnStopped();
    EXPECT_THAT(delegate_.events, ElementsAre(testing::_, "stopVpn", "status:disconnected", "stop:ok"));
}

// The helper reported the tunnel up before it took the stop up: the tunnel on its way down is never shown
// connected (no banner, no established connection), only its way down.
TEST_F(VpnManagerWireguardTest, ReportsOfAStoppedTunnelComingUpAreNotShown) {
    server_.route("GET", "/addKey", hv::test::Reply::json(200, replyJson()));
    connectAndWait(record());
    manager_->disconnect(delegate_.stopCompletion("stop"));
    // These three reports are swallowed because a stop is pending; the two after them are passed
    // on.
    manager_->vpnStarting();
    manager_->vpnStarted(std::nullopt);
    manager_->vpnTunnelDead();
    manager_->vpnStopping();
    manager_->vpnStopped();
    EXPECT_THAT(delegate_.events,
                ElementsAre("startVpn", "done:failed:Unknown:Stopped by a disconnect request.", "stopVpn",
                            "status:disconnecting", "status:disconnected", "stop:ok"));
    // The next tunnel's reports count again.
    manager_->vpnStarting();
    EXPECT_EQ(manager_->vpnStatus(), VpnConnectionStatus::connecting);
}

TEST_F(VpnManagerWireguardTest, HelperReportsDriveTheStatus) {
    // A repeated report adds no event: two calls give one "status:dead".
    manager_->vpnTunnelDead();
    manager_->vpnTunnelDead();
    EXPECT_TRUE(manager_->isDead());
    manager_->vpnTunnelRevived();
    EXPECT_FALSE(manager_->isDead());
    manager_->disconnect(delegate_.stopCompletion("stop1"));
    // Both disconnects ask the helper to stop, but one completion is kept: the second replaces the
    // first, which ends with Unknown.
    manager_->disconnect(delegate_.stopCompletion("stop2"));
    manager_->vpnStopping();
    manager_->vpnStopped();
    // The stop has already been answered, so this adds neither a status nor a second "stop2:ok".
    manager_->vpnStopped();
    EXPECT_THAT(delegate_.events,
                ElementsAre("status:dead", "status:connected", "stopVpn", "stopVpn", "stop1:Unknown",
                            "status:disconnecting", "status:disconnected", "stop2:ok"));
    EXPECT_FALSE(manager_->isOnDemandEnabled());
    EXPECT_EQ(manager_->connectedServer(), nullptr);
}

}  // namespace
}  // namespace hv::vpncore
