// The connection-attempt tracker's transition table, the events it sends and the counters they move.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/AppEvents.h"
#include "analytics/ConnectionEvents.h"
#include "analytics/ConnectionTracker.h"
#include "analytics/EventChannel.h"
#include "analytics/FeedbackTracker.h"
#include "analytics/TrackingDefaults.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

namespace hv::analytics {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Records the names of the events handed to the event channel.
class RecordingChannel : public EventChannel {
  public:
    // The callback is dropped, so no test here depends on the channel reporting an outcome. The
    // event arrives by reference, so its name is copied out and stays readable after the call.
    void submit(BaseClientEvent& event, Callback) override { names.push_back(event.event); }
    std::vector<std::string> names;
};

class ConnectionTrackerTest : public ::testing::Test {
  protected:
    // The tracker's collaborators are process-wide objects, so each test installs its own before
    // acting. tracker_ is a member and already exists at this point, which means the tests count
    // on it looking these objects up at call time. TrackingDefaults is a plain shared value and is
    // reset here so that one test's connection source or error text cannot reach the next.
    void SetUp() override {
        UserDefaults::setStandard(defaults_);
        EventChannel::setShared(channel_);
        FeedbackTracker::setShared(std::make_shared<FeedbackTracker>(std::nullopt, nullptr));
        TrackingDefaults::shared() = TrackingDefaults{};
    }
    // Clears the shared slots so that no later test writes into this test's channel or into a
    // preferences file whose directory is gone.
    void TearDown() override {
        EventChannel::setShared(nullptr);
        FeedbackTracker::setShared(nullptr);
        UserDefaults::setStandard(nullptr);
    }

    // A key that was never written reads as 0, so a missing counter and a zero counter look the
    // same to the tests.
    std::int64_t counter(const char* key) { return defaults_->integer(key).value_or(0); }

    hv::test::VirtualRunLoop loop_;
    hv::test::TempDir dir_;
    // Must stay below dir_: members are initialised in declaration order, and the path is built
    // from it.
    std::shared_ptr<UserDefaults> defaults_ = std::make_shared<UserDefaults>(dir_ / "preferences.json");
    std::shared_ptr<RecordingChannel> channel_ = std::make_shared<RecordingChannel>();
    hv::test::LogCapture log_;
    ConnectionTracker tracker_;
};

// The tracker calls a table row can script; the switch in the test maps each one to a real call
// with fixed arguments.
enum class Op : int { attempt = 0, terminated, aborted, failed, dropped };

// Taken together, the rows say that a new tracker is already finished, that attempt() is accepted
// only from finished, and that the other four calls are accepted only from started. A refused call
// sends no event, keeps the state and logs its own name with the current state.
TEST_F(ConnectionTrackerTest, TransitionTable) {
    struct Row {
        const char* name;
        std::vector<Op> ops;
        std::vector<std::string> events;
        ConnectionTracker::AttemptState finalState;
        std::vector<std::string> refusals;
    };
    // Traced example for "attempt, failed, dropped": attempt moves finished to started and sends,
    // failed moves back to finished and sends, and dropped then finds finished. That gives two
    // events and one refusal for three calls.
    const std::vector<Row> table = {
        {"attempt, attempt",
         {Op::attempt, Op::attempt},
         {"Connection attempt"},
         ConnectionTracker::AttemptState::started,
         {"attempt() Wrong state: started"}},
        {"terminated first",
         {Op::terminated},
         {},
         ConnectionTracker::AttemptState::finished,
         {"terminated() Wrong state: finished"}},
        {"attempt, failed, dropped",
         {Op::attempt, Op::failed, Op::dropped},
         {"Connection attempt", "Connection failed"},
         ConnectionTracker::AttemptState::finished,
         {"dropped() Wrong state: finished"}},
        {"attempt, dropped, attempt",
         {Op::attempt, Op::dropped, Op::attempt},
         {"Connection attempt", "Connection dropped", "Connection attempt"},
         ConnectionTracker::AttemptState::started,
         {}},
        {"attempt, terminated",
         {Op::attempt, Op::terminated},
         {"Connection attempt", "Connection terminated"},
         ConnectionTracker::AttemptState::finished,
         {}},
        {"attempt, aborted, aborted",
         {Op::attempt, Op::aborted, Op::aborted},
         {"Connection attempt", "Connection attempt aborted"},
         ConnectionTracker::AttemptState::finished,
         {"aborted() Wrong state: finished"}},
        {"failed first",
         {Op::failed},
         {},
         ConnectionTracker::AttemptState::finished,
         {"failed() Wrong state: finished"}},
    };
    for (const auto& row : table) {
        // A new tracker gives every row the same starting state. The channel and the log are
        // shared by the whole test, so they are emptied per row as well.
        ConnectionTracker tracker;
        channel_->names.clear();
        log_.clear();
        for (const auto op : row.ops) {
            switch (op) {
                case Op::attempt:
                    tracker.attempt(ConnectionType::automatic, ConnectionSource::mainConnectButton);
                    break;
                case Op::terminated:
                    tracker.terminated();
                    break;
                case Op::aborted:
                    tracker.aborted(ConnectionType::automatic, ConnectionSource::mainConnectButton);
                    break;
                case Op::failed:
                    tracker.failed("generic", "failed", std::nullopt);
                    break;
                case Op::dropped:
                    tracker.dropped();
                    break;
            }
        }
        EXPECT_THAT(channel_->names, ElementsAreArray(row.events)) << row.name;
        EXPECT_EQ(tracker.state(), row.finalState) << row.name;
        // Accepted calls write to the log too, so only the refusal lines are picked out. They are
        // compared as whole lines and in order, which pins the wording.
        std::vector<std::string> refusals;
        for (const auto& line : log_.lines()) {
            if (line.find("Wrong state") != std::string::npos) refusals.push_back(line);
        }
        EXPECT_THAT(refusals, ElementsAreArray(row.refusals)) << row.name;
    }
}

TEST_F(ConnectionTrackerTest, EventsMoveTheCountersAndDropSendsEmptyTexts) {
    tracker_.attempt(ConnectionType::specificCountry, ConnectionSource::favourities,
                     StreamingPortalData{"Portal", "US"});
    EXPECT_EQ(counter("connectionAttemptsTotal"), 1);
    EXPECT_EQ(TrackingDefaults::shared().connectionSource, ConnectionSource::favourities);
    tracker_.dropped();
    // dropped() and failed() raise the same counter: it is 1 after this drop and 2 after the
    // failure below, while the attempts counter moves only with attempt().
    EXPECT_EQ(counter("totalUnsuccesfullConnections"), 1);
    EXPECT_EQ(TrackingDefaults::shared().connectionError, "");
    EXPECT_EQ(TrackingDefaults::shared().connectionErrorDescription, "");
    tracker_.attempt(ConnectionType::automatic, ConnectionSource::autostart);
    tracker_.failed("generic", "It failed", std::string("advanced"));
    EXPECT_EQ(counter("connectionAttemptsTotal"), 2);
    EXPECT_EQ(counter("totalUnsuccesfullConnections"), 2);
    EXPECT_EQ(TrackingDefaults::shared().connectionAdvancedErrorData, "advanced");
    EXPECT_TRUE(log_.contains("attempt() sent."));
    EXPECT_TRUE(log_.contains("failed() sent."));
    EXPECT_TRUE(log_.contains("dropped() sent."));
}

// The recording channel never runs its callback, so the completion seen here comes from track()
// itself and not from a delivery result.
TEST_F(ConnectionTrackerTest, AListOfEventsIsSentInOrderAndEachCompletionRunsOnceWithTrue) {
    std::vector<bool> completions;
    auto first = std::make_shared<ConnectionEstablishedEvent>();
    auto second = std::make_shared<ClientFirstStartEvent>([&](bool sent) { completions.push_back(sent); });
    auto third = std::make_shared<ConnectionAutomaticallyReestablishedEvent>();
    track({first, second, third});
    EXPECT_THAT(channel_->names, ElementsAre("Connection established", "Client first start",
                                             "Connection automatically reestablished"));
    EXPECT_THAT(completions, ElementsAre(true));
    track({second});
    EXPECT_THAT(completions, ElementsAre(true)) << "the completion is cleared after its run";
    track({});
    // Three events from the first list plus the repeated second one make four. The repeated event
    // is sent again although its completion is gone, and the empty list adds nothing.
    EXPECT_EQ(channel_->names.size(), 4u);
}

}  // namespace
}  // namespace hv::analytics
