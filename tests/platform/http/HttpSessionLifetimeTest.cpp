#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>

#include "platform/RunLoop.h"
#include "platform/http/HttpSession.h"
#include "support/HttpsTestServer.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// A session kept longer than the queue its answers go to (a session shared by the process, a test's run
// loop): the request still in flight when the queue goes is cancelled with the session, and its completion
// is dropped instead of being posted to the destroyed queue. Also when the request went over a kept
// connection, whose answer the queue itself was waiting for.
TEST(HttpSessionLifetime, CompletionOfARequestThatOutlivedItsQueueIsDropped) {
    HttpsTestServer server;
    server.route("GET", "/slow", Reply{200, {}, "late", 5s});
    server.route("GET", "/quick", Reply::text(200, "quick"));
    for (const auto& [namedQueue, keptConnection] : {std::pair{true, false}, {false, false}, {true, true}}) {
        SCOPED_TRACE(namedQueue ? "the configured response queue" : "the shared main queue");
        SCOPED_TRACE(keptConnection ? "on a kept connection" : "on a new connection");
        server.clearRequests();
        auto loop = std::make_unique<RunLoop>();
        HttpSessionConfiguration configuration;
        if (namedQueue) {
            configuration.responseQueue = loop.get();
        } else {
            MainQueue::install(loop.get());
        }
        auto session = std::make_unique<HttpSession>(configuration);
        if (keptConnection) {
            bool answered = false;
            session->send({HttpMethod::get, server.url("/quick"), {}, std::nullopt},
                          [&answered](HttpResponse) { answered = true; });
            ASSERT_TRUE(loop->runUntil([&] { return answered; }, 10s));
        }
        auto token = std::make_shared<int>(0);
        std::atomic<bool> completed{false};
        session->send({HttpMethod::get, server.url("/slow"), {}, std::nullopt},
                      [&completed, token](HttpResponse) { completed = true; });
        ASSERT_TRUE(server.waitForRequests(keptConnection ? 2 : 1, 10s));

        loop.reset();
        EXPECT_FALSE(MainQueue::hasShared());
        session.reset();  // cancels the request
        EXPECT_FALSE(completed);
        EXPECT_EQ(token.use_count(), 1) << "the completion was destroyed, not kept";
    }
}

}  // namespace
}  // namespace hv::test
