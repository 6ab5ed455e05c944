#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "platform/RunLoop.h"
#include "platform/http/HttpSession.h"
#include "support/HttpsTestServer.h"
#include "support/TestPki.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// Requests sent one after another go over the connection kept from the last one: the sender writes each and
// the response queue reads its answer. Whatever the answer's size or fate, each request gets its own answer,
// once, and a failed connection is replaced by the next request.
TEST(HttpSessionKeptConnection, EachRequestOnAKeptConnectionGetsItsOwnAnswerOnce) {
    TestPki pki;
    HttpsTestServer server(pki.leaf("server", LeafOptions{{}, {"127.0.0.1"}}));
    std::string big(3'000'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    server.route("GET", "/small", Reply::text(200, "small"));
    server.route("GET", "/big", Reply::text(200, big));
    server.route("GET", "/slow", Reply{200, {}, "late", 8s});
    server.route("GET", "/gone", Reply::dropped());

    RunLoop loop;
    HttpSessionConfiguration configuration;
    configuration.caBundlePath = pki.root().cert.string();
    configuration.responseQueue = &loop;
    // Time enough for the big answer on a busy machine; the slow one is well past it.
    configuration.requestTimeout = configuration.resourceTimeout = 4s;
    HttpSession session(configuration);

    const struct Row {
        const char* path;
        std::optional<TransportErrorCode> error;
        std::string body;
    } rows[] = {
        {"/small", std::nullopt, "small"},
        {"/small", std::nullopt, "small"},
        {"/big", std::nullopt, big},
        {"/small", std::nullopt, "small"},
        {"/slow", TransportErrorCode::timedOut, ""},
        {"/small", std::nullopt, "small"},
        {"/gone", TransportErrorCode::networkFailure, ""},
        {"/small", std::nullopt, "small"},
    };
    int completions = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        std::optional<HttpResponse> answer;
        session.send({HttpMethod::get, server.url(row.path), {}, std::nullopt}, [&](HttpResponse response) {
            EXPECT_TRUE(loop.isCurrent());
            ++completions;
            answer = std::move(response);
        });
        ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }, 10s));
        if (row.error) {
            ASSERT_TRUE(answer->error);
            EXPECT_EQ(answer->error->code, *row.error) << answer->error->message;
        } else {
            ASSERT_FALSE(answer->error) << answer->error->message;
            EXPECT_EQ(answer->status, 200);
            EXPECT_EQ(answer->body.size(), row.body.size());
            EXPECT_TRUE(answer->body == row.body);
        }
    }
    loop.runFor(100ms);
    EXPECT_EQ(completions, static_cast<int>(std::size(rows)));
    EXPECT_LE(server.connections(), 4u) << "the first four requests share one connection";
}

// A session ended while an answer waits, unread, on its socket (the queue meant to read it was busy) hands
// that answer on; a request still without one is cancelled.
TEST(HttpSessionKeptConnection, AnAnswerThatHasArrivedIsDeliveredWhenTheSessionEnds) {
    HttpsTestServer server;
    server.route("GET", "/quick", Reply::text(200, "quick"));
    server.route("GET", "/slow", Reply{200, {}, "late", 5s});
    RunLoop loop;
    HttpSessionConfiguration configuration;
    configuration.responseQueue = &loop;
    auto session = std::make_unique<HttpSession>(configuration);
    std::optional<HttpResponse> warmUp;
    session->send({HttpMethod::get, server.url("/quick"), {}, std::nullopt},
                  [&](HttpResponse response) { warmUp = std::move(response); });
    ASSERT_TRUE(loop.runUntil([&] { return warmUp.has_value(); }, 10s));

    std::optional<HttpResponse> quick, slow;
    session->send({HttpMethod::get, server.url("/quick"), {}, std::nullopt},
                  [&](HttpResponse response) { quick = std::move(response); });
    session->send({HttpMethod::get, server.url("/slow"), {}, std::nullopt},
                  [&](HttpResponse response) { slow = std::move(response); });
    ASSERT_TRUE(server.waitForRequests(3, 10s));
    std::this_thread::sleep_for(200ms);  // the quick answer reaches the socket; the queue does not run
    session.reset();
    ASSERT_TRUE(loop.runUntil([&] { return quick && slow; }, 10s));
    ASSERT_FALSE(quick->error) << quick->error->message;
    EXPECT_EQ(quick->body, "quick");
    ASSERT_TRUE(slow->error);
    EXPECT_EQ(slow->error->code, TransportErrorCode::cancelled);
}

}  // namespace
}  // namespace hv::test
