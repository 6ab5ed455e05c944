#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// The threads of this process that a session runs (they carry its name).
long sessionThreads() {
    long count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "http-session") ++count;
    }
    return count;
}

// A session runs its thread while a request is in flight and for a second after, and then holds none; the
// next request, on a new or a kept connection, is answered all the same.
TEST(HttpSessionLifetime, AnIdleSessionHoldsNoThread) {
    HttpsTestServer server;
    server.route("GET", "/quick", Reply::text(200, "quick"));
    server.route("GET", "/slow", Reply{200, {}, "slow", 1s});
    RunLoop loop;
    HttpSessionConfiguration configuration;
    configuration.responseQueue = &loop;
    HttpSession session(configuration);
    EXPECT_EQ(sessionThreads(), 0) << "a session that has sent nothing";
    for (const char* exchange : {"first", "on the kept connection", "after the kept connection's window"}) {
        SCOPED_TRACE(exchange);
        if (std::string(exchange) == "after the kept connection's window")
            std::this_thread::sleep_for(2500ms);
        std::optional<HttpResponse> answer;
        session.send({HttpMethod::get, server.url("/quick"), {}, std::nullopt},
                     [&answer](HttpResponse response) { answer = std::move(response); });
        ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }, 10s));
        EXPECT_EQ(answer->body, "quick");
        EXPECT_TRUE(loop.runUntil([] { return sessionThreads() == 0; }, 3s))
            << sessionThreads() << " thread(s) left after the answer";
    }
}

}  // namespace
}  // namespace hv::test
