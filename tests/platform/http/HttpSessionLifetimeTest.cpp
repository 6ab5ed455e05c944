#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/RunLoop.h"
#include "platform/http/HttpSession.h"
#include "support/HttpsTestServer.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// A session kept longer than the queue its answers go to (a session shared by the process, a test's run
// loop): the request still in flight when the queue goes is cancelled with the session, and its completion
// is dropped instead of being posted to the destroyed queue.
TEST(HttpSessionLifetime, CompletionOfARequestThatOutlivedItsQueueIsDropped) {
    HttpsTestServer server;
    server.route("GET", "/slow", Reply{200, {}, "late", 5s});
    for (const bool namedQueue : {true, false}) {
        SCOPED_TRACE(namedQueue ? "the configured response queue" : "the shared main queue");
        auto loop = std::make_unique<RunLoop>();
        HttpSessionConfiguration configuration;
        if (namedQueue) {
            configuration.responseQueue = loop.get();
        } else {
            MainQueue::install(loop.get());
        }
        auto session = std::make_unique<HttpSession>(configuration);
        auto token = std::make_shared<int>(0);
        std::atomic<bool> completed{false};
        session->send({HttpMethod::get, server.url("/slow"), {}, std::nullopt},
                      [&completed, token](HttpResponse) { completed = true; });
        ASSERT_TRUE(server.waitForRequests(1, 10s));

        loop.reset();
        EXPECT_FALSE(MainQueue::hasShared());
        session.reset();  // cancels the request
        EXPECT_FALSE(completed);
        EXPECT_EQ(token.use_count(), 1) << "the completion was destroyed, not kept";
    }
}

}  // namespace
}  // namespace hv::test
