/*
 * Checks the platform's ways of running work later or elsewhere: the run loop with its handles and
 * descriptor watches, timers on top of it, and the serial queue with its worker thread. Tests of
 * order and deadlines use a virtual loop, whose time moves only through advance, so hours pass at
 * once. Tests that involve other threads or descriptors use the real loop with short waits. Much
 * of the checking concerns lifetime: what a poster, handle, watch or timer may still do once its
 * loop or owner is gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/SerialQueue.h"
#include "platform/Timer.h"
#include "platform/UniqueFd.h"
#include "support/VirtualRunLoop.h"

using namespace std::chrono_literals;
using hv::Timer;
using hv::test::VirtualRunLoop;

TEST(RunLoop, DelayedTasksRunInDeadlineOrderWithTiesInPostingOrder) {
    VirtualRunLoop v;
    std::vector<std::string> order;
    v.loop().postAfter(20s, [&] { order.push_back("b@20"); });
    v.loop().postAfter(10s, [&] { order.push_back("a@10"); });
    v.loop().postAfter(20s, [&] { order.push_back("c@20"); });
    v.loop().post([&] { order.push_back("now"); });
    v.advance(15s);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "a@10"}));
    // Brings the time to exactly 20 s: a task is due at its deadline, not after it, and "b" was
    // posted before "c".
    v.advance(5s);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "a@10", "b@20", "c@20"}));
}

// A direct call inside post would raise the depth to 2. The first pass runs one task and leaves
// the reposted one, and drain runs the other four.
TEST(RunLoop, TaskPostedFromATaskRunsInTheNextPassNotRecursively) {
    VirtualRunLoop v;
    int depth = 0, maxDepth = 0, runs = 0;
    std::function<void()> task = [&] {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (++runs < 5) v.loop().post(task);
        --depth;
    };
    v.loop().post(task);
    EXPECT_EQ(v.loop().runPending(), 1u);
    v.drain();
    EXPECT_EQ(runs, 5);
    EXPECT_EQ(maxDepth, 1);
}

TEST(RunLoop, PostFromAnotherThreadWakesRun) {
    hv::RunLoop loop;
    std::atomic<bool> ran{false};
    // The delay makes it likely that run is already waiting when the task arrives. Without a
    // wake-up run would not return, because only the task stops it.
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        loop.post([&] {
            ran = true;
            loop.stop();
        });
    });
    loop.run();
    poster.join();
    EXPECT_TRUE(ran);
}

TEST(RunLoop, IsCurrentOnlyOnTheRunningThread) {
    hv::RunLoop loop;
    bool inside = false;
    // Starts as true, so the false expected below has to come from the other thread's own
    // question.
    std::atomic<bool> outside{true};
    loop.post([&] { inside = loop.isCurrent(); });
    loop.runPending();
    std::thread([&] { outside = loop.isCurrent(); }).join();
    EXPECT_TRUE(inside);
    EXPECT_FALSE(outside);
}

// A poster thread's task can be seen, run and the loop destroyed at once: the post must be wholly done by
// then (ThreadSanitizer saw the wake-up reach a destroyed loop).
TEST(RunLoop, LoopDestroyedAsSoonAsAPostedTaskRanIsNoLongerTouchedByThePoster) {
    for (int round = 0; round < 50; ++round) {
        auto loop = std::make_unique<hv::RunLoop>();
        std::atomic<bool> ran{false};
        // Copies the raw pointer, because this thread resets the unique_ptr while the poster may
        // still be running.
        std::thread poster([&, queue = loop.get()] { queue->post([&] { ran = true; }); });
        ASSERT_TRUE(loop->runUntil([&] { return ran.load(); }, 10s));
        loop.reset();
        poster.join();
    }
}

// A watched descriptor is handled on the loop's thread while it is ready for what the watch asks, and not
// once the watch asks for nothing or has ended (also when it ends on another thread, or outlives its loop).
TEST(RunLoop, WatchedDescriptorIsHandledOnTheLoopWhileReadyForWhatTheWatchAsks) {
    hv::Pipe pipe;
    ASSERT_TRUE(pipe.open(true));
    auto loop = std::make_unique<hv::RunLoop>();
    int calls = 0, last = 0;
    bool onLoop = true;
    std::unique_ptr<hv::MainQueue::Watch> watch =
        loop->handle().watch(pipe.read.get(), hv::MainQueue::readable, [&](int events) {
            // Once false this stays false, so a single call on a wrong thread is still seen at the
            // end.
            onLoop = onLoop && loop->isCurrent();
            ++calls;
            last = events;
        });
    ASSERT_TRUE(watch);
    loop->runFor(20ms);
    EXPECT_EQ(calls, 0) << "nothing to read yet";

    // Nothing reads this byte, so the pipe stays readable for the rest of the test. That is why
    // the handler is called again on each pass and starts again as soon as the watch asks for
    // reading.
    std::thread([&] { ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1); }).join();
    ASSERT_TRUE(loop->runUntil([&] { return calls > 0; }, 5s));
    EXPECT_EQ(last, hv::MainQueue::readable);
    loop->runPending();
    EXPECT_GE(calls, 2) << "still readable: handled again on the next pass";

    watch->setEvents(0);
    calls = 0;
    loop->runFor(20ms);
    EXPECT_EQ(calls, 0) << "the watch asks for nothing";
    watch->setEvents(hv::MainQueue::readable);
    loop->runPending();
    EXPECT_EQ(calls, 1);

    // The join comes before the counter is cleared, so a call that was under way while the watch
    // ended is not counted as a late one.
    std::thread([&] { watch.reset(); }).join();
    calls = 0;
    loop->runFor(20ms);
    EXPECT_EQ(calls, 0) << "the watch ended";
    EXPECT_TRUE(onLoop);

    watch = loop->handle().watch(pipe.read.get(), hv::MainQueue::readable, [&](int) { ++calls; });
    ASSERT_TRUE(watch);
    // Taken while the loop lives, to show below that a handle to a destroyed loop gives no watch.
    const hv::MainQueue::Handle handle = loop->handle();
    loop.reset();
    watch->setEvents(hv::MainQueue::writable);
    watch.reset();  // after its loop: nothing left to touch
    EXPECT_FALSE(handle.watch(pipe.read.get(), hv::MainQueue::readable, [](int) {}));
}

// Threads that may outlive a queue post through its handle: delivered while the queue lives, dropped (the
// task destroyed unrun) once it is gone, also while a post races the queue's destruction.
TEST(MainQueueHandle, DeliversWhileTheQueueLivesAndDropsAfterwards) {
    // Each task holds a copy, so the use count tells how many tasks still exist. At the end it
    // must be back to this one.
    auto token = std::make_shared<int>(0);
    auto loop = std::make_unique<hv::RunLoop>();
    const hv::MainQueue::Handle handle = loop->handle();
    int ran = 0;
    EXPECT_TRUE(handle.post([&, token] { ++ran; }));
    EXPECT_TRUE(handle.postAfter(0s, [&, token] { ++ran; }));
    loop->runPending();
    EXPECT_EQ(ran, 2);

    loop.reset();
    EXPECT_FALSE(handle.post([&, token] { ++ran; }));
    EXPECT_FALSE(handle.postAfter(1s, [&, token] { ++ran; }));
    EXPECT_FALSE(hv::MainQueue::Handle().post([&, token] { ++ran; }));
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(token.use_count(), 1) << "dropped tasks are destroyed, not kept";

    for (int round = 0; round < 20; ++round) {
        loop = std::make_unique<hv::RunLoop>();
        std::atomic<int> delivered{0};
        // Posts until the handle refuses, so the reset below falls into a stream of posts. The
        // handle is copied into the thread, since the loop it came from is destroyed meanwhile.
        std::thread poster([&, h = loop->handle()] {
            while (h.post([&] { ++delivered; })) std::this_thread::yield();
        });
        ASSERT_TRUE(loop->runUntil([&] { return delivered > 0; }, 10s));
        loop.reset();
        poster.join();  // ends because posting started to fail
    }
}

// No call uninstalls the loop: its destructor does. The handle taken while it was installed stays
// tied to that loop and fails with it.
TEST(MainQueueHandle, SharedHandleFollowsTheInstalledQueueAndADestroyedLoopUninstallsItself) {
    EXPECT_FALSE(hv::MainQueue::sharedHandle().post([] {}));
    int ran = 0;
    hv::MainQueue::Handle handle;
    {
        hv::RunLoop loop;
        hv::MainQueue::install(&loop);
        handle = hv::MainQueue::sharedHandle();
        EXPECT_TRUE(handle.post([&] { ++ran; }));
        loop.runPending();
    }
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(hv::MainQueue::hasShared());
    EXPECT_FALSE(hv::MainQueue::sharedHandle().post([&] { ++ran; }));
    EXPECT_FALSE(handle.post([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

TEST(Timer, RepeatingTimerFiresOncePerIntervalUntilInvalidatedFromItsCallback) {
    VirtualRunLoop v;
    int fired = 0;
    auto timer = Timer::scheduled(v.loop(), 600s, true, [&](Timer& t) {
        if (++fired == 3) t.invalidate();
    });
    v.advance(599s);
    EXPECT_EQ(fired, 0);
    v.advance(1s);
    EXPECT_EQ(fired, 1);
    // Brings the time to 4200 s, room for six more firings at one per 600 s, but the third firing,
    // at 1800 s, ends the timer.
    v.advance(3600s);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(timer->isValid());
}

TEST(Timer, OneShotSurvivesDroppedHandleAndInvalidateCancels) {
    VirtualRunLoop v;
    int kept = 0, cancelled = 0;
    // The returned handle is dropped at once, and the timer must still fire, so it cannot depend
    // on the caller to stay alive.
    Timer::scheduled(v.loop(), 10s, false, [&](Timer&) { ++kept; });
    auto doomed = Timer::scheduled(v.loop(), 10s, false, [&](Timer&) { ++cancelled; });
    doomed->invalidate();
    v.advance(1h);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(cancelled, 0);
}

TEST(Timer, CallbackThatSchedulesAnotherTimerAtTheSameTime) {
    VirtualRunLoop v;
    std::vector<int> order;
    Timer::scheduled(v.loop(), 5s, false, [&](Timer&) {
        order.push_back(1);
        // Due at once, at 5 s, but posted after the second timer with the same deadline. It
        // therefore runs third, and still within the same advance.
        Timer::scheduled(v.loop(), 0s, false, [&](Timer&) { order.push_back(3); });
    });
    Timer::scheduled(v.loop(), 5s, false, [&](Timer&) { order.push_back(2); });
    v.advance(5s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// The tasks share plain containers without a lock, which holds only because one worker runs them
// in turn. They are read after the queue's block has ended.
TEST(SerialQueue, RunsInOrderOnOneThreadAndSyncFromInsideDoesNotDeadlock) {
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    {
        hv::SerialQueue queue("test");
        for (int i = 0; i < 100; ++i) {
            queue.async([&, i] {
                seen.push_back(i);
                threads.insert(std::this_thread::get_id());
            });
        }
        bool nested = false;
        // The inner sync is called on the worker itself. Queued like any other task it would wait
        // for the thread that is waiting, so it has to run in place.
        queue.sync([&] { queue.sync([&] { nested = queue.isCurrent(); }); });
        EXPECT_TRUE(nested);
    }
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(threads.size(), 1u);
}

// An idle queue holds no thread: its worker starts with a task and ends after the idle time; the next task
// starts another, and sync() still runs on it.
TEST(SerialQueue, AnIdleQueueHoldsNoThread) {
    // The threads named after the queue.
    const auto threads = [] {
        long count = 0;
        // Linux lists each thread of the process here, with its name in comm. Names there are cut
        // to 15 characters, so the queue's name must stay short. A thread that ends before its
        // file is opened leaves the name empty and is not counted.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "idle-queue") ++count;
        }
        return count;
    };
    // Polls for up to 200 * 10 ms = 2 s, well above the 50 ms idle time. The last check decides.
    const auto within = [](const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    };
    hv::SerialQueue queue("idle-queue", 50ms);
    EXPECT_EQ(threads(), 0);
    // The second round shows that a new worker starts after the first has ended.
    for (int round = 0; round < 2; ++round) {
        bool onQueue = false;
        queue.async([&] { EXPECT_EQ(threads(), 1); });
        queue.sync([&] { onQueue = queue.isCurrent(); });
        EXPECT_TRUE(onQueue);
        EXPECT_FALSE(queue.isCurrent());
        EXPECT_TRUE(within([&] { return threads() == 0; })) << "round " << round;
    }
}

// A condition that takes 20 ms to check (like one that runs a command) is not checked back to back for the
// whole wait, while the loop's own work still runs as it comes and the wait ends soon after the condition
// holds.
TEST(RunLoop, ASlowConditionIsCheckedLessOftenWhileTheLoopKeepsRunning) {
    hv::RunLoop loop;
    std::atomic<bool> holds{false};
    int checks = 0;
    // The sleep blocks the loop's own thread, so posted work can run only between checks.
    const auto slow = [&] {
        ++checks;
        std::this_thread::sleep_for(20ms);
        return holds.load();
    };
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(loop.runUntil(slow, 1s));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_LE(checks, 15) << "checked back to back: about 50 checks";
    EXPECT_GE(checks, 3) << "still checked during the wait";

    std::chrono::steady_clock::time_point ranAt{}, heldAt{};
    std::thread poster([&] {
        std::this_thread::sleep_for(100ms);
        loop.handle().post([&] { ranAt = std::chrono::steady_clock::now(); });
        std::this_thread::sleep_for(200ms);
        // Stored before the flag is raised and read only after the join below, so the two threads
        // do not touch it at the same time.
        heldAt = std::chrono::steady_clock::now();
        holds = true;
    });
    // Estimates when the poster will post, since its sleep of 100 ms began about now.
    const auto posted = std::chrono::steady_clock::now() + 100ms;
    EXPECT_TRUE(loop.runUntil(slow, 5s));
    const auto returned = std::chrono::steady_clock::now();
    poster.join();
    EXPECT_LT(ranAt - posted, 150ms) << "posted work waited for the condition's next check";
    EXPECT_LT(returned - heldAt, 1s) << "the wait went on after the condition held";
}
