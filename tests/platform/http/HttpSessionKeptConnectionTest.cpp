#include <gtest/gtest.h>

#include <atomic>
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

// A run loop that counts the descriptors it is asked to watch and the readiness calls it makes.
class CountingLoop : public RunLoop {
  public:
    std::unique_ptr<Watch> watch(int fd, int events, Readiness ready) override {
        ++watches;
        return RunLoop::watch(fd, events, [this, ready = std::move(ready)](int happened) {
            ++readinessCalls;
            ready(happened);
        });
    }
    std::atomic<int> watches{0};
    std::atomic<int> readinessCalls{0};
};

HttpResponse fetch(HttpSession& session, RunLoop& loop, const std::string& url) {
    std::optional<HttpResponse> answer;
    session.send({HttpMethod::get, url, {}, std::nullopt},
                 [&answer](HttpResponse response) { answer = std::move(response); });
    if (!loop.runUntil([&] { return answer.has_value(); }, 10s)) {
        ADD_FAILURE() << "no answer for " << url;
        return {};
    }
    return std::move(*answer);
}

// The response queue watches a kept connection's socket once for all the requests that follow one another
// on it, and stops watching it when the connection ends: closed by curl after the server's "Connection:
// close" (the next connection's socket, often of the same number, is watched anew), or closed by the server
// while no request uses it (the queue is not woken again and again).
TEST(HttpSessionKeptConnection, AKeptConnectionIsWatchedOnceUntilItEnds) {
    TestPki pki;
    HttpsTestServer server(pki.leaf("server", LeafOptions{{}, {"127.0.0.1"}}));
    server.route("GET", "/small", Reply::text(200, "small"));
    server.route("GET", "/later", Reply{200, {}, "later", 50ms});
    Reply last = Reply::text(200, "last");
    last.headers = {{"Connection", "close"}};
    server.route("GET", "/last", last);
    CountingLoop loop;
    HttpSessionConfiguration configuration;
    configuration.caBundlePath = pki.root().cert.string();
    configuration.responseQueue = &loop;
    configuration.requestTimeout = configuration.resourceTimeout = 4s;
    HttpSession session(configuration);

    EXPECT_EQ(fetch(session, loop, server.url("/small")).body, "small");  // connects on the session's thread
    // Answers that come a little late, so that none is read at once by its sender.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fetch(session, loop, server.url("/later")).body, "later");
    EXPECT_EQ(loop.watches, 1) << "one watch for the five requests written on the kept connection";

    EXPECT_EQ(fetch(session, loop, server.url("/last")).body, "last");
    for (int i = 0; i < 2; ++i) {
        const HttpResponse answer = fetch(session, loop, server.url("/small"));
        EXPECT_FALSE(answer.error) << answer.error->message;
        EXPECT_EQ(answer.body, "small");
    }
    EXPECT_EQ(server.connections(), 2u);

    const int before = loop.readinessCalls;
    server.stop();
    loop.runFor(300ms);
    EXPECT_LE(loop.readinessCalls - before, 2) << "the closed connection kept waking the queue";
}

// Without a named response queue each answer goes to the main queue of its sending: a connection kept from
// requests answered on one queue is read on the next request's queue, not on the one it was watched on. (The
// last answer comes late, so that it is read by a watch and not at once by its sender.)
TEST(HttpSessionKeptConnection, AKeptConnectionIsReadOnTheQueueOfEachRequest) {
    HttpsTestServer server;
    server.route("GET", "/small", Reply::text(200, "small"));
    server.route("GET", "/later", Reply{200, {}, "later", 100ms});
    CountingLoop first, second;
    HttpSession session;
    MainQueue::install(&first);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(fetch(session, first, server.url("/small")).body, "small");
    MainQueue::install(&second);
    const HttpResponse answer = fetch(session, second, server.url("/later"));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.body, "later");
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(second.watches, 1) << "the answer was not read on its own queue";
    MainQueue::install(nullptr);
}

}  // namespace
}  // namespace hv::test
