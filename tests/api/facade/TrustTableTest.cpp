/*
 * Checks which servers a session accepts when its trust policy is built from a host list and the
 * test root is the CA bundle. Each table row starts its own HTTPS server and its own session,
 * sends one request and compares the answer with the row's expectation. Addresses are judged by
 * the chain to the root alone, names by the ordinary check that includes the host name, and a host
 * outside the list is turned away before any connection.
 */
#include <gmock/gmock.h>

#include "api/core/HVServerTrustManager.h"
#include "api/facade/FacadeFixture.h"
#include "platform/RunLoop.h"
#include "platform/http/HttpSession.h"
#include "support/HttpsTestServer.h"
#include "support/Netns.h"

namespace hv::test {
namespace {

using namespace hv::api;
using namespace std::chrono_literals;

// Servers on 127.0.0.x:443 (as meta proxies are reached) and on a named host, asked through a session whose
// trust follows a manager built from a host list, with the test PKI's root pinned.
TEST(TrustTableTest, PinnedRootForAddressesDefaultEvaluationForNamesNothingForOthers) {
    // The address rows listen on port 443, which an ordinary user may not bind.
    HV_REQUIRE_ROOT();
    FacadeEnvironment env;
    RunLoop loop;
    auto& pki = env.pki;
    struct Row {
        const char* name;
        CertFiles leaf;
        std::string host;
        // Zero lets the server pick a free port, which is then read back to build the authority;
        // 443 is the https default and is left out of it.
        uint16_t port;
        bool listed;
        bool accepted;
    } rows[] = {
        {"leaf under the pinned root's intermediate, no names", pki.leaf("via-intermediate", {}), "127.0.0.2",
         443, true, true},
        {"leaf signed by the pinned root itself", pki.leaf("direct", {{}, {}, "", Issuer::Root}), "127.0.0.3",
         443, true, true},
        {"leaf of another root", pki.leaf("foreign", {{}, {"127.0.0.4"}, "", Issuer::OtherRoot}), "127.0.0.4",
         443, true, false},
        {"expired leaf under the pinned root", pki.leaf("expired", {{}, {}, "", Issuer::Intermediate, true}),
         "127.0.0.5", 443, true, false},
        {"pinned leaf on a host not in the list", pki.leaf("unlisted", {}), "127.0.0.6", 443, false, false},
        {"named host with a matching name", pki.leaf("named", {{"localhost"}}), "localhost", 0, true, true},
        {"named host whose certificate names another host", pki.leaf("misnamed", {{"api.halvane.test"}}),
         "localhost", 0, true, false},
        {"named host with a leaf under the pinned root but no name", pki.leaf("nameless", {}), "localhost", 0,
         true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // "localhost" is the name the client asks for and the certificate is checked against; the
        // server itself listens on the loopback address.
        HttpsTestServer server(row.leaf, row.host == "localhost" ? "127.0.0.1" : row.host, row.port);
        server.route("GET", "/hv/status", Reply::json(200, R"({"ok":true})"));
        const std::string authority = row.host + (row.port == 443 ? "" : ":" + std::to_string(server.port()));
        // These two entries are in the list for every row, so an unlisted host meets a filled
        // list, not an empty one. The second is also the name in the misnamed certificate: being
        // listed does not help when the request goes to another host.
        std::vector<std::string> hosts = {"192.0.2.1", "api.halvane.test"};
        // The entry carries the port when there is one, so it is the same text as the authority in
        // the URL.
        if (row.listed) hosts.push_back(authority);
        HttpSessionConfiguration configuration;
        configuration.caBundlePath = pki.root().cert.string();
        configuration.serverTrust =
            HVServerTrustManager::policy(std::make_shared<HVServerTrustManager>(hosts));
        configuration.responseQueue = &loop;
        // A new session for each row, so no open connection or earlier trust decision carries over
        // to the next certificate.
        HttpSession session(configuration);

        std::optional<HttpResponse> answer;
        session.send(HttpRequest{HttpMethod::get, "https://" + authority + "/hv/status", {}, std::nullopt},
                     [&](HttpResponse response) { answer = std::move(response); });
        ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }, 10s));
        if (row.accepted) {
            EXPECT_FALSE(answer->error) << answer->error->message;
            EXPECT_EQ(answer->status, 200);
            EXPECT_EQ(server.requests().size(), 1u);
        } else {
            ASSERT_TRUE(answer->error);
            EXPECT_EQ(answer->error->code, TransportErrorCode::serverTrustRefused) << answer->error->message;
            EXPECT_TRUE(server.requests().empty()) << "no request reaches a refused server";
        }
        if (!row.listed) {
            // Checked just for unlisted hosts: a listed server has to be connected to before its
            // certificate can be judged and refused.
            EXPECT_EQ(server.connections(), 0u) << "a host not in the list is never contacted";
        }
    }
}

}  // namespace
}  // namespace hv::test
