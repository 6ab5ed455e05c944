// The tester in a network namespace of its own, against the real reachability answer, captive-portal
// endpoints on local HTTPS servers and probe responders on three loopback addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connection/checker/CheckerFixture.h"
#include "connection/probes/Responders.h"
#include "platform/RunLoop.h"
#include "platform/http/HttpSession.h"
#include "support/HttpsTestServer.h"
#include "support/Netns.h"
#include "support/TestPki.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Each test enters a namespace, lets a real ConnectionChecker run on loop_, and compares the lines
// the observer recorded. The API side is scripted, so the outcome depends on the namespace, the
// local servers and the answers chosen by the test.
class CheckerChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!hv::test::requireRoot()) return;
        MainQueue::install(&loop_);
    }
    // Runs before the members are destroyed, so the main queue does not keep pointing at loop_
    // once it is gone.
    void TearDown() override { MainQueue::install(nullptr); }

    // A namespace that counts as online: an address and a default route on a link nothing answers on.
    std::string onlineNamespace() {
        const auto ns = fixture_.addNamespace("online");
        const auto link = fixture_.linkToNothing({ns, "192.0.2.1/24", ""});
        fixture_.check(ns, {"ip", "route", "add", "default", "via", "192.0.2.254", "dev", link});
        return ns;
    }

    // Observer and delegate are attached before the caller starts the check, so the first step is
    // already recorded. The fixture keeps a reference to both for the whole test.
    std::shared_ptr<ConnectionChecker> makeChecker() {
        auto checker = std::make_shared<ConnectionChecker>();
        checker->setObserver(observer_);
        checker->setApiDelegate(api_);
        return checker;
    }

    // Returns when the observer sees the end or when the limit passes, without failing in the
    // second case, so callers check the recorded result. A test that runs several checks must
    // clear ended first, or this returns at once.
    void run(ConnectionChecker& checker, Duration limit = 10s) {
        checker.checkReachability();
        loop_.runUntil([&] { return observer_->ended; }, limit);
    }

    RunLoop loop_;
    hv::test::NetnsFixture fixture_;
    test::AnalyticsCapture analytics_;
    std::shared_ptr<test::RecordingObserver> observer_ = std::make_shared<test::RecordingObserver>();
    std::shared_ptr<test::ScriptedApi> api_ = std::make_shared<test::ScriptedApi>();
};

TEST_F(CheckerChainTest, NoDefaultRouteMeansNoReachability) {
    const auto ns = fixture_.addNamespace("offline");
    // Entered before the checker is created, because a socket belongs to the namespace its
    // creating thread is in at that moment.
    test::ScopedNetns inside(ns);
    auto checker = makeChecker();
    run(*checker);
    // The exact list also shows that the run stops at the first step: no internet or API step is
    // started.
    EXPECT_THAT(observer_->lines,
                ElementsAre("start reachability", "reachability: No reachability", "end No reachability"));
}

TEST_F(CheckerChainTest, CaptiveEndpointsOnLocalServers) {
    test::ScopedNetns inside(onlineNamespace());
    hv::test::TestPki pki;
    // The certificate carries the loopback address and its root goes into the session's CA bundle
    // below, so requests to the local server can pass TLS verification.
    const auto leaf = pki.leaf("captive", {.ipAddresses = {"127.0.0.1"}});
    hv::test::HttpsTestServer server(leaf);
    server.route("GET", "/free", hv::test::Reply::text(200, "<HTML>Success</HTML>"));
    server.route("GET", "/portal", hv::test::Reply::text(200, "<html>Sign in to the hotel network</html>"));
    server.route("GET", "/closed", hv::test::Reply::dropped());
    // The explicit length keeps the trailing zero byte, where a plain C string would end. The byte
    // 0xff cannot occur in UTF-8, so this body is not text.
    server.route("GET", "/binary", hv::test::Reply::text(200, std::string("\xff\xfe\x00", 3)));
    HttpSessionConfiguration configuration;
    configuration.caBundlePath = pki.root().cert.string();
    // Ends a run soon after a successful internet step, so these rows need no probe responders.
    api_->apiResult = ConnectionCheckerResult::apiNotReachable;

    const auto endpoint = [&](const char* path) {
        return api::ConnectionCheckEndpoint{server.url(path), "Success"};
    };
    struct Row {
        const char* name;
        std::vector<api::ConnectionCheckEndpoint> endpoints;
        std::vector<std::string> requested;
        std::string internet;  // the internet step's result
    };
    // A wrong or unreadable body only moves on to the next endpoint, while a dropped connection
    // ends the step although /free would have succeeded next. The two failures also give different
    // results.
    const std::vector<Row> rows = {
        {"expected text", {endpoint("/free")}, {"/free"}, "success"},
        {"a portal page, then the expected text",
         {endpoint("/portal"), endpoint("/free")},
         {"/portal", "/free"},
         "success"},
        {"a body that is not text moves on",
         {endpoint("/binary"), endpoint("/free")},
         {"/binary", "/free"},
         "success"},
        {"portal pages everywhere",
         {endpoint("/portal"), endpoint("/portal")},
         {"/portal", "/portal"},
         "no internet or captive portal"},
        {"a closed connection ends the step at once",
         {endpoint("/closed"), endpoint("/free")},
         {"/closed"},
         "No internet on wifi or ethernet"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.clearRequests();
        // The observer is shared by the rows; a stale ended flag would make run() return before
        // the new checker has done anything.
        observer_->lines.clear();
        observer_->ended = false;
        api_->endpoints = row.endpoints;
        api_->fetches = 0;
        // A fresh session per row: a dropped connection that was kept alive would be retried by the client.
        HttpSession session(configuration);
        // The delegate holds a plain pointer, so the session must outlive the run. The checker is
        // declared after it and is therefore released first.
        api_->session = &session;
        auto checker = makeChecker();
        run(*checker);
        std::vector<std::string> requested;
        for (const auto& request : server.requests()) requested.push_back(request.path());
        EXPECT_THAT(requested, ElementsAreArray(row.requested));
        // Stops here if the run timed out, since the checks below read the last line as the final
        // result.
        ASSERT_TRUE(observer_->ended);
        EXPECT_THAT(observer_->lines, ::testing::Contains("internet: " + row.internet));
        if (row.internet == "success") {
            // The API is unreachable: the candidate servers are still fetched, no port check runs.
            EXPECT_EQ(observer_->lines.back(), "end api not reachable");
            EXPECT_EQ(api_->fetches, 1);
        } else {
            EXPECT_EQ(observer_->lines.back(), "end " + row.internet);
        }
    }
}

TEST_F(CheckerChainTest, PortCheckOfThreeServers) {
    test::ScopedNetns inside(onlineNamespace());
    struct Row {
        const char* name;
        // Indexed by server, as delays before the answer; nullopt is a responder that receives the
        // probe but stays silent.
        std::vector<std::optional<std::chrono::milliseconds>> udpDelays;  // per server
        std::vector<std::optional<std::chrono::milliseconds>> tcpDelays;
        bool udpWorked;
        bool tcpWorked;
        std::string result;
        // The bounds tell apart why the run ended. In the first row the answers come after 100 and
        // 300 ms, so more than 0.25 s rules out stopping at the first one and less than 1 s rules
        // out waiting for the deadline. In the second, an answer at 200 ms must not end the run
        // before 3.5 s.
        double minSeconds, maxSeconds;  // when the run ends
    };
    // Both protocols answering ends the run at once: the first answer of each stops the rest of its kind.
    // Without an IKEv2 answer the run waits for the probes' deadline.
    const std::vector<Row> rows = {
        {"the first IKEv2 answer stops the other IKEv2 probes",
         {100ms, 600ms, std::nullopt},
         {std::nullopt, 300ms, std::nullopt},
         true,
         true,
         "success",
         0.25,
         1.0},
        {"only OpenVPN answers",
         {std::nullopt, std::nullopt, std::nullopt},
         {200ms, std::nullopt, std::nullopt},
         false,
         true,
         "error while testing ikev2 ports",
         3.5,
         3.8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<test::UdpResponder>> udp;
        std::vector<std::unique_ptr<test::TcpResponder>> tcp;
        api::ServerList servers;
        for (int i = 0; i < 3; ++i) {
            const std::string ip = "127.0.0." + std::to_string(i + 1);
            // The three responders can share port 500 because each has its own loopback address.
            // They are destroyed with the row, which frees the port for the next one.
            udp.push_back(std::make_unique<test::UdpResponder>(row.udpDelays[i], ip, 500));
            // Port 0 lets the kernel pick a free port; the candidate below is then given the port
            // actually bound.
            tcp.push_back(std::make_unique<test::TcpResponder>(row.tcpDelays[i], ip, 0));
            servers.push_back(test::candidate(ip, std::to_string(tcp.back()->port())));
        }
        servers.push_back(test::candidate("127.0.0.4", "443"));  // a fourth server is never probed
        api_->servers = servers;
        api_->endpoints = std::vector<api::ConnectionCheckEndpoint>{{"https://captive.test/", "Success"}};
        // Without a session the delegate replies with captiveAnswer, so the captive.test address
        // is only recorded and no request leaves the namespace.
        api_->session = nullptr;
        api_->captiveAnswer = {200, "Success"};
        observer_->lines.clear();
        observer_->ended = false;
        analytics_.channel->names.clear();

        auto checker = makeChecker();
        const auto start = std::chrono::steady_clock::now();
        // Started directly instead of through run(), because the first row has to look at the
        // checker between the IKEv2 answer and the end of the run.
        checker->checkReachability();
        if (row.udpWorked) {
            // Stops at about 100 ms, while the OpenVPN answer is due at 300 ms, so the OpenVPN
            // probes may remain but the two unanswered IKEv2 ones must already be gone.
            loop_.runUntil([&] { return checker->pingResults().udpWorked; }, 5s);
            for (const auto& ping : checker->pings()) {
                EXPECT_EQ(ping->vpnProtocol(), api::APIProtocol::openvpn_tcp)
                    << "IKEv2 probes left after the answer";
            }
        }
        // The limit lies well above the largest maxSeconds, so a run that is merely slow still
        // ends and fails on its time below.
        loop_.runUntil([&] { return observer_->ended; }, 6s);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        for (int i = 0; i < 3; ++i) {
            // Servers whose probes were cancelled or went unanswered count one as well: the probes
            // go out to all three without waiting for an answer, and none is repeated before the
            // run ends.
            EXPECT_EQ(udp[i]->received(), 1) << "IKEv2 probe of server " << i + 1;
            EXPECT_EQ(tcp[i]->received(), 1) << "OpenVPN probe of server " << i + 1;
        }
        EXPECT_EQ(checker->pingResults().udpWorked, row.udpWorked);
        EXPECT_EQ(checker->pingResults().tcpWorked, row.tcpWorked);
        // In the second row tcpWorked is true and the run still ends with the IKEv2 error, so
        // OpenVPN alone does not make it a success.
        EXPECT_EQ(observer_->lines.back(), "end " + row.result);
        // Names are cleared for each row, so this demands exactly one event per run, whether or
        // not IKEv2 worked.
        EXPECT_THAT(analytics_.channel->names, ElementsAre("Connectionchecker ProtocolCheck"));
        EXPECT_GT(took, row.minSeconds);
        EXPECT_LT(took, row.maxSeconds);
    }
}

}  // namespace
}  // namespace hv::connection
