// The analytics client against a local HTTPS collector: threshold batches, flushes, failures and the stored
// queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "analytics/KPI.h"
#include "analytics/KPITracker.h"
#include "analytics/queue/CollectorFixture.h"
#include "platform/BundleInfo.h"

namespace hv::analytics {
namespace {

using namespace std::chrono_literals;
using test::Collector;
using test::decodeBatch;

// Builds a minimal event. The name is also stored as property "n", and the country can be
// overridden with an empty text to test that case.
BaseClientEvent namedEvent(const std::string& name, const std::string& country = "Germany") {
    BaseClientEvent event;
    event.event = name;
    event.country = country;
    event.properties["n"] = name;
    return event;
}

// Results of callbacks that run on the worker queue.
struct Results {
    // Guards calls, which the worker appends to while the test thread polls count(). Tests index
    // calls directly only after count() has reached the number they wait for.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<TrackingError>>> calls;

    // The returned function keeps a pointer to this object, so a Results must outlive every client
    // that was given one of its callbacks. The name is captured by value.
    EventQueue::Callback callback(std::string name) {
        return [this, name](std::optional<TrackingError> error) {
            std::lock_guard lock(mutex);
            calls.emplace_back(name, std::move(error));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

std::vector<std::string> names(const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.at("event").get<std::string>());
    return out;
}

class EventQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fixes the application's identity, because the bundle identifier ends up in the
        // properties of each sent event and is compared there.
        BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "com.halvanelabs.halvanemac", "1.5.3", "42"});
    }
    void TearDown() override { BundleInfo::overrideMain(std::nullopt); }

    // Clients made with the same key share one stored list in c.defaults. That is how a test
    // imitates a restart, and why two channels need different keys.
    std::shared_ptr<KPI> makeClient(const std::string& key = "EventTrackingQueue") {
        return KPI::make(c.url(), "0123456789abcdef0123456789abcdef", key, *c.defaults, c.session);
    }

    // The queue after everything handed to the worker so far has run.
    nlohmann::json pending(KPI& kpi) {
        // Both locals are captured by reference, so the function has to stay here until the answer
        // arrives. The mutex covers the handover between the callback's thread and the polling
        // test thread.
        std::optional<nlohmann::json> result;
        std::mutex mutex;
        kpi.pendingEvents([&](nlohmann::json events) {
            std::lock_guard lock(mutex);
            result = std::move(events);
        });
        // Runs the loop while waiting instead of blocking, so work that is due on it can still
        // proceed.
        c.loop.runUntil([&] {
            std::lock_guard lock(mutex);
            return result.has_value();
        });
        return *result;
    }

    Collector c;
    Results results;
};

// Nine events stay below the default threshold of ten: nothing is sent and no callback runs. The
// tenth starts the upload, and its callback is the only one called. The callbacks of e1 to e9 stay
// silent although their events were delivered in the same batch.
TEST_F(EventQueueTest, TenthEventSendsOneBatchOfAllTenWithTokenAndCountry) {
    auto kpi = makeClient();
    for (int i = 1; i <= 9; ++i)
        kpi->track(namedEvent("e" + std::to_string(i)), results.callback("e" + std::to_string(i)));
    EXPECT_EQ(pending(*kpi).size(), 9u);
    EXPECT_TRUE(c.server.requests().empty());
    EXPECT_EQ(results.count(), 0u);

    // The last event carries an empty country, so that the batch holds both a filled and an empty
    // one.
    kpi->track(namedEvent("e10", ""), results.callback("e10"));
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 1; }));
    ASSERT_EQ(c.server.requests().size(), 1u);
    const auto request = c.server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/track");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body.find_first_of("+/="), 4u) << "only the field's own '=' is left unencoded";

    const auto batch = decodeBatch(request.body);
    ASSERT_EQ(batch.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const auto& e = batch[i];
        // Index i holds event i + 1, so the batch keeps the order in which the events were
        // tracked.
        EXPECT_EQ(e.at("event"), "e" + std::to_string(i + 1));
        EXPECT_EQ(e.at("properties").at("token"), "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(e.at("properties").at("$app_bundle_identifier"), "com.halvanelabs.halvanemac");
        EXPECT_TRUE(e.at("properties").contains("country"));
    }
    EXPECT_EQ(batch[0].at("properties").at("country"), "Germany");
    EXPECT_EQ(batch[9].at("properties").at("country"), "") << "an empty country is still sent";
    EXPECT_EQ(results.calls[0].first, "e10");
    EXPECT_FALSE(results.calls[0].second);
    EXPECT_TRUE(pending(*kpi).empty());
    // After delivery the key still exists and holds an empty list; it is not removed.
    EXPECT_EQ(c.defaults->object("EventTrackingQueue"), nlohmann::json::array());
}

TEST_F(EventQueueTest, FailedBatchGoesBehindEventsQueuedMeanwhileAndRestartReloadsTheStoredList) {
    // The 600 ms before the connection drops is the window in which e11 and e12 are queued while
    // the upload is still running.
    c.server.route("POST", "/track", hv::test::Reply::dropped(600ms));
    auto kpi = makeClient();
    for (int i = 1; i <= 10; ++i)
        kpi->track(namedEvent("e" + std::to_string(i)), results.callback("e" + std::to_string(i)));
    // Without this wait, e11 and e12 could be tracked before the upload is under way, and the test
    // would not cover events arriving during it.
    ASSERT_TRUE(c.server.waitForRequests(1, 5s));
    kpi->track(namedEvent("e11"), results.callback("e11"));
    kpi->track(namedEvent("e12"), results.callback("e12"));
    // Three callbacks out of twelve: e11 and e12 report first, then e10 once the upload fails. e1
    // to e9 never report.
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 3; }));

    // Queued during the upload: success at once, no second upload.
    EXPECT_EQ(results.calls[0].first, "e11");
    EXPECT_FALSE(results.calls[0].second);
    EXPECT_EQ(results.calls[1].first, "e12");
    EXPECT_EQ(results.calls[2].first, "e10");
    EXPECT_TRUE(results.calls[2].second) << "the triggering event gets the upload error";

    // The ten events of the failed batch return behind the two that arrived meanwhile. Order
    // inside each group is kept, but the queue as a whole is no longer chronological.
    const std::vector<std::string> expected = {"e11", "e12", "e1", "e2", "e3", "e4",
                                               "e5",  "e6",  "e7", "e8", "e9", "e10"};
    EXPECT_EQ(names(pending(*kpi)), expected);
    // Twelve queued events are above the threshold, yet the failure does not trigger a retry. Only
    // a later track or flush sends them.
    EXPECT_EQ(c.server.requests().size(), 1u);
    EXPECT_EQ(names(*c.defaults->object("EventTrackingQueue")), expected);

    // A restart: the stored file is read by a fresh store and a fresh client.
    kpi.reset();
    // The order matters: the client goes first so that it can no longer change the list, then the
    // store is written to disk, and only then is a second store opened on the same file.
    ASSERT_TRUE(c.defaults->synchronize());
    const auto stored = *c.defaults->object("EventTrackingQueue");
    c.defaults = std::make_shared<UserDefaults>(c.dir / "preferences.json");
    auto restarted = makeClient();
    EXPECT_EQ(pending(*restarted), stored);

    // The next event starts an upload of the whole queue.
    c.server.route("POST", "/track", hv::test::Reply::text(200, "1"));
    restarted->track(namedEvent("e13"), results.callback("e13"));
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 4; }));
    // The reloaded twelve plus e13 make thirteen. The threshold decides when to send, not how many
    // events a batch may hold.
    EXPECT_EQ(decodeBatch(c.server.requests().back().body).size(), 13u);
}

// Walks one client through three flushes: an empty queue, a dropped connection and an HTTP error
// status. The first and last report no error; only the dropped connection does, and only there do
// the events stay queued.
TEST_F(EventQueueTest, FlushOutcomes) {
    auto kpi = makeClient();
    kpi->flush(results.callback("empty"));
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 1; }));
    EXPECT_FALSE(results.calls[0].second);
    EXPECT_TRUE(c.server.requests().empty()) << "an empty queue sends nothing";

    // An empty callback is allowed; these two events are only there to fill the queue.
    kpi->track(namedEvent("a"), {});
    kpi->track(namedEvent("b"), {});
    c.server.route("POST", "/track", hv::test::Reply::dropped());
    kpi->flush(results.callback("failing"));
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 2; }));
    EXPECT_TRUE(results.calls[1].second);
    EXPECT_EQ(names(pending(*kpi)), (std::vector<std::string>{"a", "b"})) << "each event once";
    // The stored list is written with a delay on the virtual clock, so time has to be advanced
    // before it can appear. The wait afterwards lets the write itself happen.
    c.loop.advance(EventQueue::storeDelay);
    ASSERT_TRUE(c.loop.runUntil([&] { return c.defaults->object("EventTrackingQueue").has_value(); }));
    EXPECT_EQ(names(*c.defaults->object("EventTrackingQueue")), (std::vector<std::string>{"a", "b"}));

    // Any HTTP answer counts as delivered, 500 included.
    c.server.route("POST", "/track", hv::test::Reply::text(500, "down"));
    kpi->flush(results.callback("500"));
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 3; }));
    EXPECT_FALSE(results.calls[2].second);
    EXPECT_TRUE(pending(*kpi).empty());
    ASSERT_TRUE(c.defaults->synchronize());
    EXPECT_EQ(c.defaults->object("EventTrackingQueue"), nlohmann::json::array());
}

// A successful upload removes only the events that were in its batch. "late" is tracked while the
// request is open, gets its success callback, and is still in the queue afterwards.
TEST_F(EventQueueTest, EventsQueuedDuringASuccessfulFlushStayQueued) {
    c.server.route("POST", "/track", hv::test::Reply{200, {}, "1", 500ms});
    auto kpi = makeClient();
    kpi->track(namedEvent("a"), {});
    kpi->flush(results.callback("flush"));
    // Makes sure the batch was already taken when "late" is tracked; otherwise both events could
    // have gone out together.
    ASSERT_TRUE(c.server.waitForRequests(1, 5s));
    kpi->track(namedEvent("late"), results.callback("late"));
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 2; }));
    EXPECT_EQ(names(decodeBatch(c.server.requests()[0].body)), std::vector<std::string>{"a"});
    EXPECT_EQ(names(pending(*kpi)), std::vector<std::string>{"late"});
}

// With a threshold of one, each track starts its own upload. The test waits for "a" to finish
// before tracking "b", because an event that arrives during an upload is only queued and would not
// be sent by itself.
TEST_F(EventQueueTest, ThresholdOneSendsEachEventAlone) {
    auto kpi = makeClient();
    kpi->setMaximumNumberOfEvents(1);
    kpi->track(namedEvent("a"), results.callback("a"));
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 1; }));
    kpi->track(namedEvent("b"), results.callback("b"));
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 2; }));
    ASSERT_EQ(c.server.requests().size(), 2u);
    EXPECT_EQ(names(decodeBatch(c.server.requests()[1].body)), std::vector<std::string>{"b"});
}

// Opting out affects later track() calls only. "after" is neither queued nor reported to its
// callback, while "before" keeps its place and leaves with the explicit flush, so the flush
// callback is the only one that runs.
TEST_F(EventQueueTest, OptedOutClientDropsEventsButStillFlushesWhatWasQueued) {
    auto kpi = makeClient();
    kpi->track(namedEvent("before"), results.callback("before"));
    kpi->optOut();
    kpi->track(namedEvent("after"), results.callback("after"));
    EXPECT_EQ(names(pending(*kpi)), std::vector<std::string>{"before"});
    kpi->flush(results.callback("flush"));
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 1; }));
    EXPECT_EQ(results.calls[0].first, "flush");
    EXPECT_EQ(names(decodeBatch(c.server.requests()[0].body)), std::vector<std::string>{"before"});
}

TEST_F(EventQueueTest, StoredValueThatIsNotAListOfMapsReadsAsEmptyAndIsOverwritten) {
    // A list whose elements are not maps: the outer shape is right, so the elements have to be
    // checked as well.
    c.defaults->set("EventTrackingQueue", nlohmann::json::array({1, "x"}));
    auto kpi = makeClient();
    EXPECT_TRUE(pending(*kpi).empty());
    kpi->track(namedEvent("a"), {});
    EXPECT_EQ(names(pending(*kpi)), std::vector<std::string>{"a"});
    EXPECT_EQ(c.defaults->object("EventTrackingQueue"), nlohmann::json::array({1, "x"}))
        << "written a second later";
    c.loop.advance(EventQueue::storeDelay);
    // The key already has a value, so waiting for the key to exist would end at once. The first
    // element turning from the number 1 into an object is what shows that the new list was
    // written.
    EXPECT_TRUE(c.loop.runUntil([&] { return c.defaults->object("EventTrackingQueue")->at(0).is_object(); }));
    EXPECT_EQ(names(*c.defaults->object("EventTrackingQueue")), std::vector<std::string>{"a"});
}

TEST_F(EventQueueTest, TwoChannelsKeepTheirOwnStoredQueues) {
    auto events = makeClient("EventTrackingQueue");
    auto quality = makeClient("ServiceQualityTrackingQueue");
    events->track(namedEvent("event"), {});
    quality->track(namedEvent("quality"), {});
    EXPECT_EQ(names(pending(*events)), std::vector<std::string>{"event"});
    EXPECT_EQ(names(pending(*quality)), std::vector<std::string>{"quality"});
    // No clock advance is needed here: destroying the client writes the list without waiting for
    // the store delay.
    quality.reset();  // a pending write is made when the client goes
    EXPECT_TRUE(
        c.loop.runUntil([&] { return c.defaults->object("ServiceQualityTrackingQueue").has_value(); }));
    EXPECT_EQ(names(*c.defaults->object("ServiceQualityTrackingQueue")), std::vector<std::string>{"quality"});
}

// Bytes that are not valid UTF-8 cannot be serialised as JSON. In that case formBody() returns no
// body at all instead of one with an empty field; a valid list survives encoding and decoding
// unchanged.
TEST(EventQueueFormBody, NeverSendsAnEmptyDataField) {
    EXPECT_FALSE(EventQueue::formBody(nlohmann::json::array({{{"event", std::string("\xff\xfe")}}})));
    const auto body = EventQueue::formBody(nlohmann::json::array({{{"event", "a"}}}));
    ASSERT_TRUE(body);
    EXPECT_EQ(test::decodeBatch(*body), nlohmann::json::array({{{"event", "a"}}}));
}

// Here the text passes through track(), which repairs it first, unlike the direct formBody() call
// above. The stray byte 0xFF becomes U+FFFD, the bytes EF BF BD in UTF-8, so both the upload and
// the write to disk succeed.
TEST_F(EventQueueTest, TextThatIsNotUtf8IsRepairedSoTheEventIsStoredAndSent) {
    auto kpi = makeClient();
    kpi->setMaximumNumberOfEvents(1);
    kpi->track(namedEvent(std::string("bad\xff")), results.callback("bad"));
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 1; }));
    EXPECT_FALSE(results.calls[0].second);
    EXPECT_EQ(decodeBatch(c.server.requests()[0].body)[0].at("event"), "bad\xEF\xBF\xBD");
    EXPECT_TRUE(c.defaults->synchronize());
}

}  // namespace
}  // namespace hv::analytics

namespace hv::analytics {
namespace {

// A real collector that answers only after 6 s: the analytics layer's own session waits for it.
TEST_F(EventQueueTest, SharedSessionDeliversToACollectorAnsweringAfter6s) {
    // This test brings its own server and the shared session, because the fixture's session could
    // have other time limits than the one being tested. The fixture still supplies the store and
    // the loop.
    hv::test::HttpsTestServer plain;
    plain.route("POST", "/track", hv::test::Reply{200, {}, "1", 6s});
    auto kpi = KPI::make(plain.url("/track"), "0123456789abcdef0123456789abcdef", "EventTrackingQueue",
                         *c.defaults, sharedAnalyticsSession());
    kpi->track(namedEvent("slow"), {});
    kpi->flush(results.callback("flush"));
    // The limit of 20 s leaves room for the 6 s answer, so if the session gave up early, that
    // would show as an error in the callback and not as a timeout of the test.
    ASSERT_TRUE(c.loop.runUntil([&] { return results.count() == 1; }, 20s));
    EXPECT_FALSE(results.calls[0].second) << "delivered, not timed out";
    EXPECT_TRUE(pending(*kpi).empty());
}

TEST_F(EventQueueTest, QueueThatCannotBeDeliveredKeepsTheNewestThousandEvents) {
    nlohmann::json stored = nlohmann::json::array();
    for (std::size_t i = 0; i < EventQueue::maximumQueuedEvents; ++i)
        stored.push_back({{"event", "old" + std::to_string(i)}, {"properties", nlohmann::json::object()}});
    // The full list is stored before the client is made, so that the client starts with a queue
    // that is already at its limit.
    c.defaults->set("EventTrackingQueue", stored);
    auto kpi = makeClient();
    // A threshold of 5000 lies far above the limit, so no upload starts and only trimming can
    // shorten the queue.
    kpi->setMaximumNumberOfEvents(5000);  // as if every upload had failed
    for (int i = 0; i < 5; ++i) kpi->track(namedEvent("new" + std::to_string(i)), {});
    const auto queued = names(pending(*kpi));
    // A thousand stored events plus five new ones make 1005, so old0 to old4 are dropped from the
    // front and the newest event stays at the back.
    ASSERT_EQ(queued.size(), EventQueue::maximumQueuedEvents);
    EXPECT_EQ(queued.front(), "old5") << "the five oldest went";
    EXPECT_EQ(queued.back(), "new4");
    kpi.reset();
    // The trimmed list is what gets stored, so the limit holds across restarts too.
    EXPECT_EQ(c.defaults->object("EventTrackingQueue")->size(), EventQueue::maximumQueuedEvents);
}

}  // namespace
}  // namespace hv::analytics
