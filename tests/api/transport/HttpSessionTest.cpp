/*
 * Runs an HTTP session against the local HTTPS emulator and checks who decides about the server's
 * certificate, what a URL the session cannot use leads to, and how requests end when their session
 * goes away. Network answers come back through the fixture's run loop, so a test has to pump that
 * loop to see them. Where a test checks its flag straight after send, the callback has to have run
 * inside send itself.
 */
#include <gmock/gmock.h>

#include <atomic>

#include "api/transport/EmulatorFixture.h"
#include "platform/http/HttpSession.h"

namespace hv::test {
namespace {

class HttpSessionTest : public EmulatorFixture {
  protected:
    std::string statusUrl() const { return "https://" + emulator->hostAndPort() + "/hv/status"; }

    // Makes the asynchronous send blocking by pumping the loop until the callback has filled
    // answer. On a timeout the expectation fails and a default HttpResponse is returned, so the
    // caller still has a value to look at.
    HttpResponse fetch(HttpSession& session, const std::string& url) {
        std::optional<HttpResponse> answer;
        session.send(HttpRequest{HttpMethod::get, url, {}, std::nullopt}, [&](HttpResponse r) {
            EXPECT_TRUE(loop.isCurrent());
            answer = std::move(r);
        });
        EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
        return answer.value_or(HttpResponse{});
    }

    // Answers with a fixed verdict and notes what it was asked. The notes are mutable because
    // evaluate is const; the test keeps its own shared pointer to read them afterwards.
    struct Evaluator : ServerTrustEvaluator {
        explicit Evaluator(bool accept) : accept(accept) {}
        bool evaluate(X509_STORE_CTX* context, const std::string& host) const override {
            sawLeaf = X509_STORE_CTX_get0_cert(context) != nullptr;
            sawHost = host;
            return accept;
        }
        bool accept;
        mutable bool sawLeaf = false;
        mutable std::string sawHost;
    };
};

// The roots are crossed on purpose: the accepting evaluator gets the unrelated root and the
// refusing one the right root, so both rows fail if the default evaluation still has the last
// word.
TEST_F(HttpSessionTest, TrustDecisionsTable) {
    auto accepting = std::make_shared<Evaluator>(true);
    struct Row {
        const char* name;
        std::string caBundle;
        ServerTrustPolicy policy;
        bool answered;
        bool reachesServer;
    } rows[] = {
        {"default evaluation with the test root", pki.root().cert.string(), nullptr, true, true},
        {"default evaluation with an unrelated root", pki.otherRoot().cert.string(), nullptr, false, true},
        {"custom evaluator that accepts", pki.otherRoot().cert.string(),
         [&](const std::string&) { return ServerTrustChoice::with(accepting); }, true, true},
        {"custom evaluator that refuses", pki.root().cert.string(),
         [](const std::string&) { return ServerTrustChoice::with(std::make_shared<Evaluator>(false)); },
         false, true},
        {"host refused before connecting", pki.root().cert.string(),
         [](const std::string&) { return ServerTrustChoice::refused(); }, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        emulator->clearRequests();
        HttpSession session(HttpSessionConfiguration{std::chrono::seconds(5), std::chrono::seconds(5),
                                                     row.caBundle, row.policy, &loop});
        const HttpResponse answer = fetch(session, statusUrl());
        if (row.answered) {
            EXPECT_FALSE(answer.error);
            EXPECT_EQ(answer.status, 401);  // no Authorization header
        } else {
            ASSERT_TRUE(answer.error);
            EXPECT_EQ(answer.error->code, TransportErrorCode::serverTrustRefused) << answer.error->message;
        }
        // A refused server must not have received the HTTP request, even where the connection was
        // begun.
        EXPECT_EQ(emulator->requests().size(), row.answered ? 1u : 0u);
    }
    // Just one row uses this evaluator, so the values stem from that row. The host arrives without
    // the port that the URL carries.
    EXPECT_TRUE(accepting->sawLeaf);
    EXPECT_EQ(accepting->sawHost, "127.0.0.1");
}

TEST_F(HttpSessionTest, UnusableUrlFailsAtOnceOnTheCallersThread) {
    auto session = newSession();
    for (const std::string url : {"not a url", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        bool called = false;
        session->send(HttpRequest{HttpMethod::get, url, {}, std::nullopt}, [&](HttpResponse r) {
            called = true;
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, TransportErrorCode::invalidRequest);
        });
        EXPECT_TRUE(called) << url;
    }
}

TEST_F(HttpSessionTest, InvalidatedSessionCompletesQueuedAndInFlightRequestsOnce) {
    emulator->script("GET", "status", {200, {}, "{}", std::chrono::milliseconds(1500)}, 0);
    auto session = newSession();
    std::map<int, int> calls;
    for (int i = 0; i < 5; ++i) {
        session->send(HttpRequest{HttpMethod::get, statusUrl(), {}, std::nullopt}, [&, i](HttpResponse r) {
            ++calls[i];
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, TransportErrorCode::cancelled);
        });
    }
    // Destroying the session earlier would miss the in-flight case; the 1500 ms delay keeps the
    // answers outstanding.
    ASSERT_TRUE(runUntil([&] { return emulator->requests().size() == 5; }));
    session.reset();  // destroyed while all five are waiting for their answers
    ASSERT_TRUE(runUntil([&] { return calls.size() == 5; }));
    // 1800 ms outlasts the delayed answers, so a late second completion would raise a count to 2.
    loop.runFor(std::chrono::milliseconds(1800));
    for (const auto& [i, count] : calls) EXPECT_EQ(count, 1) << i;

    auto reused = newSession();
    reused->invalidateAndCancel();
    bool late = false;
    reused->send(HttpRequest{HttpMethod::get, statusUrl(), {}, std::nullopt},
                 [&](HttpResponse r) { late = r.error && r.error->code == TransportErrorCode::cancelled; });
    EXPECT_TRUE(late);  // on the caller's thread
}

}  // namespace
}  // namespace hv::test
