/*
 * Runs tasks, timers, descriptor watches and HTTP answers through a queue served by Qt's event
 * loop. Each test builds its own queue, posts work from the GUI thread or a worker, and then turns
 * the loop with processEventsUntil, which is when the work runs. Workers are joined before the
 * loop turns, so the locals captured by reference are not touched from two threads at once.
 */
#include "platform/qt/QtMainQueue.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/Timer.h"
#include "platform/UniqueFd.h"
#include "platform/http/HttpSession.h"
#include "support/HttpsTestServer.h"
#include "support/qt/QtTestApp.h"

using namespace std::chrono_literals;

namespace hv {
namespace {

class QtMainQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { test::qtApp(); }
};

TEST_F(QtMainQueueTest, PostedTasksRunInOrderOnTheGuiThreadFromAnyThread) {
    QtMainQueue queue;
    std::vector<int> order;
    std::atomic<int> offThreadRanOnGui{0};
    EXPECT_TRUE(queue.isCurrent());
    queue.post([&] { order.push_back(1); });
    queue.post([&] { order.push_back(2); });
    std::thread worker([&] {
        EXPECT_FALSE(queue.isCurrent());
        queue.post([&] {
            order.push_back(3);
            if (queue.isCurrent()) ++offThreadRanOnGui;
        });
    });
    // Joining here puts task 3 behind 1 and 2 in the queue, and the emptiness check below still
    // comes before any event is processed.
    worker.join();
    EXPECT_TRUE(order.empty()) << "a posted task never runs inside post()";
    ASSERT_TRUE(test::processEventsUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(offThreadRanOnGui.load(), 1);
}

TEST_F(QtMainQueueTest, DelayedTasksWaitTheirDelayAndRunInDeadlineOrder) {
    QtMainQueue queue;
    std::vector<int> order;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 firstAt = -1;
    // The 60 ms task is posted ahead of the 30 ms one, so the result 1, 2, 3 can come from the
    // deadlines but not from the order of posting.
    queue.postAfter(60ms, [&] { order.push_back(2); });
    queue.postAfter(30ms, [&] {
        firstAt = elapsed.elapsed();
        order.push_back(1);
    });
    std::thread worker([&] { queue.postAfter(90ms, [&] { order.push_back(3); }); });
    worker.join();
    ASSERT_TRUE(test::processEventsUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_GE(firstAt, 30);
}

TEST_F(QtMainQueueTest, TasksPendingWhenTheQueueGoesAreDropped) {
    int ran = 0;
    {
        QtMainQueue queue;
        queue.post([&] { ++ran; });
        queue.postAfter(1ms, [&] { ++ran; });
    }
    // A condition that stays false makes this a plain 50 ms turn of the loop, well past the 1 ms
    // delay, so a task that outlived its queue would have raised the count.
    test::processEventsUntil([] { return false; }, 50);
    EXPECT_EQ(ran, 0);
}

TEST_F(QtMainQueueTest, RepeatingTimerRunsOnTheQtLoopUntilInvalidated) {
    QtMainQueue queue;
    int fired = 0;
    auto timer = Timer::scheduled(queue, 5ms, true, [&](Timer& t) {
        if (++fired == 3) t.invalidate();
    });
    ASSERT_TRUE(test::processEventsUntil([&] { return !timer->isValid(); }));
    // Another 40 ms has room for about eight periods of 5 ms, so a timer that survived
    // invalidate() would push the count past 3.
    test::processEventsUntil([] { return false; }, 40);
    EXPECT_EQ(fired, 3);
}

// A descriptor watched from any thread is handled on the GUI thread while ready for what the watch asks; a
// watch may end inside its own call.
TEST_F(QtMainQueueTest, WatchedDescriptorIsHandledOnTheGuiThreadUntilTheWatchEnds) {
    QtMainQueue queue;
    Pipe pipe;
    ASSERT_TRUE(pipe.open(true));
    int calls = 0;
    bool onGui = true;
    std::unique_ptr<MainQueue::Watch> watch;
    // The temporary thread is joined in the same statement, so the watch pointer is set before the
    // GUI thread tests it or the handler resets it.
    std::thread([&] {
        watch = queue.handle().watch(pipe.read.get(), MainQueue::readable, [&](int events) {
            onGui = onGui && queue.isCurrent() && events == MainQueue::readable;
            if (++calls == 3) watch.reset();
        });
    }).join();
    ASSERT_TRUE(watch);
    test::processEventsUntil([] { return false; }, 30);
    EXPECT_EQ(calls, 0) << "nothing to read yet";
    // The byte is never read, so the descriptor stays readable: one write is enough for three
    // calls, and would cause more if the watch were still there.
    ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
    ASSERT_TRUE(test::processEventsUntil([&] { return calls == 3; }));
    test::processEventsUntil([] { return false; }, 30);
    EXPECT_EQ(calls, 3) << "still readable, but the watch ended";
    EXPECT_TRUE(onGui);
}

// Answers to requests on a kept connection are read on the application's loop: each arrives, in full.
TEST_F(QtMainQueueTest, AnswersOnAKeptConnectionArriveOnTheGuiThread) {
    QtMainQueue queue;
    test::HttpsTestServer server;
    const std::string list(500'000, 'l');
    server.route("GET", "/status", test::Reply::json(200, R"({"ok":true})"));
    server.route("GET", "/list", test::Reply::json(200, list));
    HttpSessionConfiguration configuration;
    configuration.responseQueue = &queue;
    HttpSession session(configuration);
    // The small answers around the 500,000 byte one show that the connection is left clean for the
    // next request; bytes left over from the list would spoil the last status.
    for (const char* path : {"/status", "/status", "/list", "/status"}) {
        SCOPED_TRACE(path);
        std::optional<HttpResponse> answer;
        session.send({HttpMethod::get, server.url(path), {}, std::nullopt}, [&](HttpResponse response) {
            EXPECT_TRUE(queue.isCurrent());
            answer = std::move(response);
        });
        ASSERT_TRUE(test::processEventsUntil([&] { return answer.has_value(); }));
        ASSERT_FALSE(answer->error) << answer->error->message;
        // The status body {"ok":true} is 11 bytes long.
        EXPECT_EQ(answer->body.size(), std::string(path) == "/list" ? list.size() : 11u);
    }
    EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
}  // namespace hv
