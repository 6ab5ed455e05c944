#include "platform/qt/QtMainQueue.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Timer.h"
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
    test::processEventsUntil([] { return false; }, 40);
    EXPECT_EQ(fired, 3);
}

}  // namespace
}  // namespace hv
