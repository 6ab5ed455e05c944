/*
 * Drives HttpsTestServer with the curl program and compares what curl reports with what the server
 * recorded. A test creates a server with or without a certificate, registers replies by method and
 * path or as a default handler, runs curl, and then reads the server's records. Certificates come
 * from one TestPki, and curl is pointed at its root with --cacert.
 */
#include "support/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/RunCommand.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

class HttpsTestServerTest : public ::testing::Test {
  protected:
    void SetUp() override { requireTool("curl"); }

    // Built on first use and kept for the process, so the tests that need certificates share one
    // root.
    static TestPki& pki() {
        static TestPki shared;
        return shared;
    }

    // curl as an independent client; prints the status code last.
    static CommandResult curl(std::vector<std::string> args, std::string input = {}) {
        // The status code goes on its own line after the body, so a 404 with an empty body prints
        // a line break and then 404. The 10 second limit keeps a hanging server from blocking the
        // run.
        std::vector<std::string> argv{"curl", "-sS", "--max-time", "10", "-w", "\n%{http_code}"};
        argv.insert(argv.end(), args.begin(), args.end());
        CommandOptions options;
        options.input = std::move(input);
        return runCommand(argv, options);
    }
};

std::vector<std::string> namesOf(const HeaderList& headers) {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
}

TEST_F(HttpsTestServerTest, RecordsMethodTargetHeadersInWireOrderAndBody) {
    const CertFiles leaf =
        pki().leaf("loopback", {{"api.hv.test"}, {"127.0.0.1"}, "", Issuer::Intermediate, false});
    HttpsTestServer server(leaf);
    server.route("POST", "/v1/login", Reply::json(201, R"({"ok":true})"));

    const CommandResult result =
        curl({"--cacert", pki().root().cert.string(), "-H", "X-Zeta: last letter", "-H", "x-alpha:  spaced  ",
              "-H", "Content-Type: application/x-www-form-urlencoded", "-H", "X-Mixed-CASE: 3",
              "--data-binary", "user=a&password=b", server.url("/v1/login?x=1&y=%20")});
    ASSERT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(result.out, "{\"ok\":true}\n201");

    ASSERT_EQ(server.requests().size(), 1u);
    const RecordedRequest request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/login?x=1&y=%20");
    EXPECT_EQ(request.path(), "/v1/login");
    EXPECT_EQ(request.query(), "x=1&y=%20");
    EXPECT_EQ(request.body, "user=a&password=b");
    EXPECT_TRUE(request.tls);
    // Names as sent and in the order sent, not sorted or case-folded.
    const std::vector<std::string> names = namesOf(request.headers);
    const std::vector<std::string> ours{"X-Zeta", "x-alpha", "Content-Type", "X-Mixed-CASE"};
    // curl puts headers of its own first, Host among them, so the comparison starts at X-Zeta and
    // takes four names from there.
    auto first = std::find(names.begin(), names.end(), "X-Zeta");
    ASSERT_NE(first, names.end()) << request.head;
    EXPECT_EQ(std::vector<std::string>(first, first + 4), ours) << request.head;
    EXPECT_EQ(names.front(), "Host");
    // Lookup ignores case and trims the value, while head keeps the text as received, double
    // spaces included.
    EXPECT_EQ(request.header("X-ALPHA"), "spaced");
    EXPECT_NE(request.head.find("x-alpha:  spaced  \r\n"), std::string::npos) << request.head;
}

TEST_F(HttpsTestServerTest, ClientTrustsOnlyAValidLeafUnderTheRoot) {
    struct Case {
        const char* what;
        LeafOptions leaf;
        std::string host;
        bool trusted;
    };
    // The first list holds host names, the second addresses, and the last flag is true for the
    // expired leaf alone. Each refused case differs from the first in a single point: expiry,
    // issuer or address.
    const std::vector<Case> cases = {
        {"leaf naming the address", {{}, {"127.0.0.2"}, "", Issuer::Intermediate, false}, "127.0.0.2", true},
        {"leaf naming the host", {{"api.hv.test"}, {}, "", Issuer::Intermediate, false}, "api.hv.test", true},
        {"expired leaf", {{}, {"127.0.0.2"}, "", Issuer::Intermediate, true}, "127.0.0.2", false},
        {"leaf of the unrelated root", {{}, {"127.0.0.2"}, "", Issuer::OtherRoot, false}, "127.0.0.2", false},
        {"leaf naming another address",
         {{}, {"127.0.0.3"}, "", Issuer::Intermediate, false},
         "127.0.0.2",
         false},
    };
    for (const Case& c : cases) {
        HttpsTestServer server(pki().leaf("case", c.leaf), "127.0.0.2");
        server.setDefault([](const RecordedRequest&) { return Reply::text(200, "hello"); });
        const std::string port = std::to_string(server.port());
        const CommandResult result =
            curl({"--cacert", pki().root().cert.string(), "--resolve", "api.hv.test:" + port + ":127.0.0.2",
                  "https://" + c.host + ":" + port + "/"});
        EXPECT_EQ(result.ok(), c.trusted) << c.what << ": " << result.describe();
        // The connection is counted even when curl gives up during the handshake, but no request
        // follows then.
        EXPECT_EQ(server.connections(), 1u) << c.what;
        EXPECT_EQ(server.requests().size(), c.trusted ? 1u : 0u) << c.what;
        if (!c.trusted) {
            EXPECT_EQ(result.exitCode, 60) << c.what << ": certificate refused, not a transport error";
        }
    }
}

TEST_F(HttpsTestServerTest, AnswersWithChosenStatusHeadersDelayOrDrop) {
    HttpsTestServer server;  // plain HTTP
    server.route("GET", "/limited", Reply{429, {{"Retry-After", "120"}}, "slow down", 0ms, false});
    server.route("GET", "/slow", Reply{200, {}, "late", 400ms, false});
    server.route("*", "/gone", Reply::dropped());

    // -i puts the status line and headers in front of the body in curl's output.
    CommandResult limited = curl({"-i", server.url("/limited")});
    EXPECT_NE(limited.out.find("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 120\r\n"), std::string::npos)
        << limited.out;
    EXPECT_NE(limited.out.find("slow down\n429"), std::string::npos) << limited.out;

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(curl({server.url("/slow")}).out, "late\n200");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);

    const CommandResult dropped = curl({"-X", "DELETE", server.url("/gone")});
    EXPECT_EQ(dropped.exitCode, 52) << dropped.describe();  // "Empty reply from server"

    EXPECT_EQ(curl({server.url("/unrouted")}).out, "\n404");
    // All four requests count, including the dropped and the unrouted one. They are kept in order
    // of arrival, so index 2 is the DELETE.
    ASSERT_TRUE(server.waitForRequests(4, 1s));
    EXPECT_EQ(server.requests()[2].method, "DELETE");
}

TEST_F(HttpsTestServerTest, ReadsChunkedAndGetBodiesOverOneKeptConnection) {
    HttpsTestServer server;
    server.setDefault([](const RecordedRequest& request) { return Reply::text(200, request.body); });
    std::string big(200000, 'x');
    // --next starts a second request with its own options inside the same curl process, so -X GET
    // covers the first alone and the connection can be reused. The second body comes from standard
    // input through @-.
    const CommandResult result =
        curl({"-X", "GET", "--data-binary", "{\"device\":1}", server.url("/devices"), "--next", "-H",
              "Transfer-Encoding: chunked", "--data-binary", "@-", server.url("/upload")},
             big);
    ASSERT_TRUE(result.ok()) << result.err;
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].body, "{\"device\":1}");
    EXPECT_EQ(server.requests()[1].header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(server.requests()[1].body, big);
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(HttpsTestServerTest, StopCutsShortADelayedAnswer) {
    // Held by pointer so the test can destroy the server while an answer is pending.
    auto server = std::make_unique<HttpsTestServer>();
    server->setDefault([](const RecordedRequest&) { return Reply{200, {}, "", 30s, false}; });
    const std::string url = server->url("/hang");
    std::thread client([url] { curl({url}); });
    // Once the request has arrived, the 30 second delay is what the destructor has to interrupt.
    ASSERT_TRUE(server->waitForRequests(1, 5s));
    const auto started = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    client.join();
}

}  // namespace
}  // namespace hv::test
