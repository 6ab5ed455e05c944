/*
 * Tests the path of a tracking event from its property groups to its two receivers, the event
 * channel and the attribution sink. The cases fill the shared groups and the custom values, then
 * call updateGroups() to inspect the merge, or track(), which refreshes the groups, merges them
 * and hands the result on. The channel gets display names; the sink gets attribution keys and
 * drops properties that have none. Later cases replace the channel or the groups to check
 * completion, logging, refresh order and what happens with no channel, and the last one drives
 * events from rate limit notifications.
 */
#include <gtest/gtest.h>

#include "AnalyticsFixture.h"
#include "analytics/AppEvents.h"
#include "analytics/ConnectionEvents.h"
#include "analytics/InteractionEvents.h"
#include "analytics/RateLimitObserver.h"
#include "api/core/Endpoint.h"
#include "support/LogCapture.h"

namespace hv::analytics::test {
namespace {

using P = TrackingProperty;
using C = CustomTrackingProperty;
using Json = nlohmann::json;

// Supplies group values whose collisions show which map wins, used by the merge test and the test
// of the two receivers.
class TrackingEventTest : public AnalyticsFixture {
  protected:
    // Values that collide across the groups of a connection event: "App Name" is set by the environment
    // group (both maps), the shared people group and the connection group; the people group's event map must
    // not count.
    void setCollidingValues() {
        auto& environment = group(&TrackingGroups::environment);
        environment.eventProperties = {{P::appName, "env-event"}, {P::os, "Mac OS X"}, {P::randomId, "42"}};
        environment.peopleProperties = {{P::appName, "env-people"}};
        auto& people = group(&TrackingGroups::people);
        people.eventProperties = {{P::city, "people-event-not-used"}};
        people.peopleProperties = {{P::appName, "people"}, {P::applicationLaunches, 3}};
        group(&TrackingGroups::trafficSource).eventProperties = {{P::campaign, "spring"}};
        group(&TrackingGroups::connection).eventProperties = {{P::appName, "connection-event"},
                                                              {P::connectionAttempts, 7}};
        group(&TrackingGroups::connection).peopleProperties = {{P::appName, "connection-people"}};
        // The flag beside a value decides whether it also goes into the people map: the selected
        // protocol, with true, turns up twice in the merged walk, the others once.
        customValues_->values = {
            {C::error, {Json("tunnelStartFailed"), false}},
            {C::vpnProtocolUsed, {Json("WireGuard®"), false}},
            {C::vpnProtocolSelected, {Json("IKEv2"), true}},
            {C::secondsToEstablishConnection, {Json(-1), false}},
        };
    }
};

TEST_F(TrackingEventTest, MergeOrderPutsLaterGroupsAndTheCustomGroupLast) {
    setCollidingValues();
    ConnectionEstablishedEvent event;
    event.updateGroups();

    std::vector<std::string> walk;
    // The walk reports duplicates instead of resolving them, so App Name comes five times; a
    // receiver that writes the pairs into a map in this order ends up with the last,
    // connection-people.
    event.forEachMergedProperty([&](TrackingEvent::PropertyKey key, const Json& value) {
        // The key is a variant over the two property enums, and the generic lambda picks the
        // matching name() overload.
        const auto label = std::visit([](auto p) { return std::string(name(p)); }, key);
        walk.push_back(label + "=" + value.dump());
    });
    EXPECT_EQ(walk,
              (std::vector<std::string>{
                  // environment: event, then people
                  R"(App Name="env-event")", R"($os="Mac OS X")", R"(rid="42")", R"(App Name="env-people")",
                  // the shared people group: people properties only
                  R"(App Name="people")", "Application launches=3",
                  // additional groups in order: traffic source, (conversion, subscription empty), connection
                  R"(Campaign="spring")", R"(App Name="connection-event")", "Connection attempts=7",
                  R"(App Name="connection-people")",
                  // the custom group: event, then people
                  "Seconds to establish connection=-1", R"(VPN protocol selected="IKEv2")",
                  R"(VPN protocol used="WireGuard®")", R"(Error="tunnelStartFailed")",
                  R"(VPN protocol selected="IKEv2")"}));
}

TEST_F(TrackingEventTest, AnalyticsUseDisplayNamesAndAttributionOnlyItsOwnKeys) {
    setCollidingValues();
    ConnectionEstablishedEvent event;
    event.track();

    ASSERT_EQ(channel_->submitted.size(), 1u);
    const auto& analytics = channel_->submitted[0];
    EXPECT_EQ(analytics["event"], "Connection established");
    // Five App Name values collapse into the last one walked, and the protocol held in both custom
    // maps comes out once.
    EXPECT_EQ(analytics["properties"], (Json{
                                           {"App Name", "connection-people"},
                                           {"$os", "Mac OS X"},
                                           {"rid", "42"},
                                           {"Application launches", 3},
                                           {"Campaign", "spring"},
                                           {"Connection attempts", 7},
                                           {"Seconds to establish connection", -1},
                                           {"VPN protocol selected", "IKEv2"},
                                           {"VPN protocol used", "WireGuard®"},
                                           {"Error", "tunnelStartFailed"},
                                       }));

    // rid, "Application launches" and every custom property but the protocols have no attribution key.
    EXPECT_EQ(sink_->properties(), (Json{
                                       {"app_name", "connection-people"},
                                       {"os", "Mac OS X"},
                                       {"campaign", "spring"},
                                       {"connection_attempts", 7},
                                       {"vpn_protocol_selected", "IKEv2"},
                                       {"vpn_protocol_used", "WireGuard®"},
                                   }));

    // allProperties: the attribution key where there is one, the display name otherwise.
    EXPECT_EQ(event.allProperties(), (Json{
                                         {"app_name", "connection-people"},
                                         {"os", "Mac OS X"},
                                         {"rid", "42"},
                                         {"Application launches", 3},
                                         {"campaign", "spring"},
                                         {"connection_attempts", 7},
                                         {"Seconds to establish connection", -1},
                                         {"vpn_protocol_selected", "IKEv2"},
                                         {"vpn_protocol_used", "WireGuard®"},
                                         {"Error", "tunnelStartFailed"},
                                     }));
}

TEST_F(TrackingEventTest, RatingStarsIsTheThirdCustomAttributionKeyAndNoKeyPostsAnEmptyObject) {
    // The rating has an attribution key but does not belong to this event; the click source has no
    // such key. Nothing is left for the sink but an empty object.
    customValues_->values = {{C::ratingStars, {Json(""), false}},
                             {C::clickSource, {Json("Settings"), false}}};
    ObjectClickedEvent event(ObjectClickedSource::settings);
    event.track();
    EXPECT_EQ(sink_->properties(), Json::object()) << "Object clicked carries no rating";

    // The custom property vocabulary: exactly three attribution keys.
    std::vector<std::string> keyed;
    // Collected in vocabulary order, so the comparison pins the order of the keys as well as their
    // number.
    for (const auto property : allCustomTrackingProperties()) {
        if (const auto key = feedbackKey(property)) keyed.emplace_back(*key);
    }
    EXPECT_EQ(keyed,
              (std::vector<std::string>{"vpn_protocol_selected", "vpn_protocol_used", "rating_stars"}));
}

TEST_F(TrackingEventTest, GroupsRefreshEnvironmentPeopleAdditionalThenCustom) {
    std::vector<std::string> order;
    // Writes its label to a list when refreshed, which makes the call order visible. The pointer
    // leads to a local of the test body, so these groups must not be refreshed after it returns.
    struct Logging : FixedGroup {
        std::vector<std::string>* order;
        std::string label;
        void update() override { order->push_back(label); }
    };
    auto make = [&](std::string label) {
        auto g = std::make_shared<Logging>();
        g->order = &order;
        g->label = std::move(label);
        return g;
    };
    groups_->environment = make("environment");
    groups_->people = make("people");
    groups_->subscription = make("subscription");
    groups_->conversion = make("conversion");
    customValues_->values = {{C::feature, {Json("launch_app"), false}}};

    FeatureActivatedEvent event(TrackingFeature::autoAppLaunch);
    event.updateGroups();
    // The additional groups follow the event's own order, subscription before conversion here;
    // ConnectionEstablishedEvent has them the other way round.
    EXPECT_EQ(order, (std::vector<std::string>{"environment", "people", "subscription", "conversion"}));
    EXPECT_EQ(event.customGroup().eventProperties.at(C::feature), "launch_app");

    // A later refresh empties the custom group first: a value that is gone is gone.
    customValues_->values.clear();
    event.updateGroups();
    EXPECT_TRUE(event.customGroup().eventProperties.empty());
}

TEST_F(TrackingEventTest, CompletionReportsTheHandOverOnceAlsoWhenTheChannelDropsTheEvent) {
    channel_->dropEvents = true;  // an opted-out channel never calls back
    int calls = 0;
    bool result = false;
    // Runs inside track() and reports the hand-over, not delivery: the channel here drops the
    // event and the result is still true.
    ClientFirstStartEvent event([&](bool ok) {
        ++calls;
        result = ok;
    });
    group(&TrackingGroups::trafficSource).eventProperties = {{P::campaign, "spring"}};
    event.track();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(result);
    EXPECT_EQ(sink_->properties(), (Json{{"campaign", "spring"}})) << "attribution does not ask for consent";

    // Tracking the same object again sends it again, keeps what the first call added and calls nothing.
    group(&TrackingGroups::trafficSource).eventProperties.clear();
    event.track();
    EXPECT_EQ(calls, 1);
    // event.properties accumulates over calls, while the sink gets just what the groups hold now:
    // Campaign stays in the first and is missing from the second.
    EXPECT_EQ(event.properties["Campaign"], "spring");
    EXPECT_EQ(sink_->properties(), Json::object());
}

TEST_F(TrackingEventTest, TrackLogsTheClassAndAChannelErrorAtDebugLevel) {
    // Answers with an error at once, inside submit(), so the test can look for the log line as
    // soon as track() returns.
    class FailingChannel : public EventChannel {
      public:
        void submit(BaseClientEvent&, Callback callback) override {
            callback(TrackingError{"queue is full"});
        }
    };
    EventChannel::setShared(std::make_shared<FailingChannel>());
    hv::test::LogCapture capture;
    ConnectionTerminatedEvent().track();
    // The two lines come at different levels, verbose for the class name and debug for the bare
    // error text, so each is matched with its own level among whatever else was logged.
    bool sentLine = false, errorLine = false;
    for (const auto& record : capture.records()) {
        if (record.level == log::LogLevel::verbose &&
            record.message == "Event: ConnectionTerminatedEvent sent") {
            sentLine = true;
        }
        if (record.level == log::LogLevel::debug && record.message == "queue is full") errorLine = true;
    }
    EXPECT_TRUE(sentLine);
    EXPECT_TRUE(errorLine);
}

TEST_F(TrackingEventTest, WithoutAnEventChannelOnlyTheAttributionSinkHearsOfTheEvent) {
    // With no shared channel, track() must skip the hand-over without failing and still feed the
    // sink.
    EventChannel::setShared(nullptr);
    group(&TrackingGroups::environment).eventProperties = {{P::appName, "Halvane"}};
    SignupEvent().track();
    EXPECT_EQ(sink_->properties(), (Json{{"app_name", "Halvane"}}));
}

TEST_F(TrackingEventTest, TheQueuedDictionaryCarriesBundleIdentifierTokenAndCountry) {
    ApplicationLaunchedEvent event;
    // Both entries are set by hand, bypassing the groups; the stale identifier is there to be
    // overwritten when the dictionary is built.
    event.properties = {{"App Name", "Halvane"}, {"$app_bundle_identifier", "stale"}};
    event.token = "t0k";
    event.country = "AT";
    // The bundle is read when dictionary() runs, so an override made after the event was
    // constructed still counts.
    BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "com.halvanelabs.halvanemac", "8.1", "801"});
    EXPECT_EQ(event.dictionary(), (Json{{"event", "Application launched"},
                                        {"properties",
                                         {{"App Name", "Halvane"},
                                          {"$app_bundle_identifier", "com.halvanelabs.halvanemac"},
                                          {"token", "t0k"},
                                          {"country", "AT"}}}}));
    // An empty identifier removes the entry; the stale value set above must not come through
    // either.
    BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "", "8.1", "801"});
    EXPECT_FALSE(event.dictionary()["properties"].contains("$app_bundle_identifier"));
}

TEST_F(TrackingEventTest, RateLimitReportsBecomeServiceQualityEventsOnlyForAnEndpoint) {
    // A center of the test's own keeps other observers out; declared first, it outlives the
    // observer that was built on it.
    NotificationCenter center;
    RateLimitObserver observer(center);
    hv::test::LogCapture capture;
    auto tracked = [&] {
        int count = 0;
        // Adds 0 or 1 per record over the whole capture, so the count is cumulative: it has to
        // stay at 1 after the later posts.
        for (const auto& record : capture.records()) count += record.message == "track()";
        return count;
    };
    center.post("RateLimited", nullptr, {{"endpoint", std::any(api::Endpoint::usersMe)}});
    EXPECT_EQ(tracked(), 1);
    // The same endpoint as text is the wrong type inside std::any, and the post after it carries
    // no payload at all; neither may track an event.
    center.post("RateLimited", nullptr, {{"endpoint", std::any(std::string("users/me"))}});
    center.post("RateLimited");
    EXPECT_EQ(tracked(), 1) << "no endpoint, nothing sent";
}

}  // namespace
}  // namespace hv::analytics::test
