// The trackers' idle and sleep flushes on the virtual clock, and the quit flush of both channels, against a
// local HTTPS collector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "analytics/Tracker.h"
#include "analytics/TrackingSources.h"
#include "analytics/queue/CollectorFixture.h"
#include "support/LogCapture.h"

namespace hv::analytics {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class TrackerCollectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = TrackingSources::shared();
        TrackingSources::shared() = TrackingSources{};
    }
    void TearDown() override { TrackingSources::shared() = saved_; }

    KPITrackerStorage storage() { return {c.defaults.get(), c.session, &workspace}; }

    std::size_t idleFlushes() const {
        std::size_t n = 0;
        for (const auto& line : log.lines()) n += line == "idle timer block";
        return n;
    }
    // Waits until the tracker's client has delivered everything (the upload's answer has been handled).
    bool delivered(KPITracker& tracker) {
        return c.loop.runUntil([&] {
            std::promise<bool> empty;
            tracker.tracker()->pendingEvents([&](nlohmann::json events) { empty.set_value(events.empty()); });
            return empty.get_future().get();
        });
    }
    // Waits until the client's worker has run everything queued so far, so the test's last reference to
    // the client is the one that ends it.
    void settle(KPITracker& tracker) {
        std::promise<void> done;
        tracker.tracker()->pendingEvents([&](nlohmann::json) { done.set_value(); });
        done.get_future().wait();
    }
    void submit(KPITracker& tracker, const std::string& name) {
        BaseClientEvent event;
        event.event = name;
        tracker.submit(event, {});
    }

    test::Collector c;
    NotificationCenter workspace;
    hv::test::LogCapture log;
    TrackingSources saved_;
};

TEST_F(TrackerCollectorTest, IdleFlushComesSixHundredSecondsAfterTheLastEvent) {
    auto tracker = std::make_shared<KPITracker>("EventTrackingQueue", storage());
    tracker->update(c.url(), "token");
    tracker->start();
    submit(*tracker, "first");
    c.loop.advance(599s);
    submit(*tracker, "second");
    c.loop.advance(599s);
    EXPECT_EQ(idleFlushes(), 0u);
    c.loop.advance(1s);
    EXPECT_EQ(idleFlushes(), 1u);
    ASSERT_TRUE(delivered(*tracker));
    ASSERT_EQ(c.server.requests().size(), 1u);
    const auto batch = test::decodeBatch(c.server.requests()[0].body);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1].at("event"), "second");
    c.loop.advance(600s);
    EXPECT_EQ(idleFlushes(), 2u) << "and again every 600 seconds";
    settle(*tracker);
}

TEST_F(TrackerCollectorTest, SleepFlushesAtOnceAndStopsTheIdleTimerUntilWake) {
    auto tracker = std::make_shared<KPITracker>("EventTrackingQueue", storage());
    tracker->update(c.url(), "token");
    tracker->start();
    submit(*tracker, "before sleep");
    workspace.post(WorkspaceNotification::willSleep);
    EXPECT_EQ(idleFlushes(), 1u);
    ASSERT_TRUE(delivered(*tracker));
    EXPECT_EQ(c.server.requests().size(), 1u);
    c.loop.advance(1800s);
    EXPECT_EQ(idleFlushes(), 1u);
    workspace.post(WorkspaceNotification::didWake);
    c.loop.advance(600s);
    EXPECT_EQ(idleFlushes(), 2u);
    settle(*tracker);
}

TEST_F(TrackerCollectorTest, QuitFlushReportsBothErrorsOnceEventChannelFirst) {
    Tracker tracker(storage());
    // The event channel's collector drops the connection after a delay; nothing listens on port 1, where the
    // service-quality channel sends. The service-quality error (refused at once, naming the port) arrives
    // first and is still reported second.
    c.server.route("POST", "/track", hv::test::Reply::dropped(300ms));
    tracker.event()->update(c.url(), "event-token");
    tracker.serviceQuality()->update("https://127.0.0.1:1/quality", "quality-token");
    tracker.start();
    submit(*tracker.event(), "e");
    submit(*tracker.serviceQuality(), "q");

    int calls = 0;
    std::vector<std::string> errors;
    tracker.flush(std::function<void(std::vector<std::string>)>([&](std::vector<std::string> e) {
        EXPECT_TRUE(c.loop.loop().isCurrent());
        ++calls;
        errors = std::move(e);
    }));
    ASSERT_TRUE(c.loop.runUntil([&] { return calls == 1; }));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(c.server.requests().size(), 1u);
    EXPECT_THAT(errors[0], Not(HasSubstr("port 1 "))) << "the event channel's first";
    EXPECT_THAT(errors[1], HasSubstr("port 1 ")) << "the service-quality channel's second";

    // The event channel now succeeds: only the service-quality error is left.
    c.server.route("POST", "/track", hv::test::Reply::text(200, "1"));
    calls = 0;
    std::vector<TrackingError> second;
    tracker.flush(std::function<void(std::vector<TrackingError>)>([&](std::vector<TrackingError> e) {
        ++calls;
        second = std::move(e);
    }));
    ASSERT_TRUE(c.loop.runUntil([&] { return calls == 1; }));
    EXPECT_EQ(second.size(), 1u);
    c.loop.advance(1s);
    EXPECT_EQ(calls, 1);
    settle(*tracker.event());
    settle(*tracker.serviceQuality());
}

}  // namespace
}  // namespace hv::analytics
