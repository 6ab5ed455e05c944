// Channel properties, the service-quality session and the tracker's life cycle, without a collector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "analytics/ServiceQualityEvent.h"
#include "analytics/Tracker.h"
#include "analytics/TrackingSources.h"
#include "platform/BundleInfo.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

namespace hv::analytics {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Checks what the event and service-quality channels add to a submitted event, how clients are
// replaced, and what the service-quality events contain. Submitting changes the event in place, so
// the tests inspect the same object afterwards. Added values come from the global tracking
// sources, the bundle information and the virtual clock, which the fixture sets up and restores.
// The trackers work without an HTTP session, and callbacks for the main queue run when a test
// drains the virtual loop.
class TrackerTest : public ::testing::Test {
  protected:
    // The locale has a language but no region, so a country cannot come from the region unless a
    // test provides one.
    void SetUp() override {
        savedSources_ = TrackingSources::shared();
        TrackingSources::shared() = TrackingSources{};
        TrackingSources::shared().locale = [] { return LocaleInfo{"en", std::nullopt}; };
        BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "com.halvanelabs.halvanemac", "1.5.3", "42"});
    }
    void TearDown() override {
        TrackingSources::shared() = savedSources_;
        BundleInfo::overrideMain(std::nullopt);
    }

    // Passes plain pointers to fixture members. The trackers are locals of the test bodies, so
    // they are gone before these members are destroyed. The session is null because no test here
    // waits for an upload.
    KPITrackerStorage storage() { return {defaults_.get(), nullptr, &workspace_}; }

    // 2023-11-14 12:34:56.250 UTC
    static WallTime noonish() { return sys_days(year{2023} / 11 / 14) + 12h + 34min + 56s + 250ms; }

    hv::test::VirtualRunLoop loop_;
    hv::test::TempDir dir_;
    // Needs dir_ to be constructed first, as its path is used here.
    std::shared_ptr<UserDefaults> defaults_ = std::make_shared<UserDefaults>(dir_ / "preferences.json");
    NotificationCenter workspace_;
    TrackingSources savedSources_;
};

TEST_F(TrackerTest, EventChannelAddsItsPropertiesReplacingSameNamedOnes) {
    auto& sources = TrackingSources::shared();
    // Fractions are cut off: 1440.9 gives 1440 and 900.5 gives 900.
    sources.mainScreenSize = [] { return TrackingSources::ScreenSize{1440.9, 900.5}; };
    sources.apiStatusLocation = [] {
        return api::UserLocation{"1.2.3.4", "Austria", "AT", "Vienna", 0.0, 0.0};
    };
    sources.daysSinceInstall = [] { return std::optional<std::int64_t>(3); };
    // Must come before the submit, which stamps the event with the current wall time.
    loop_.clock().setWall(noonish());
    auto tracker = std::make_shared<KPITracker>("EventTrackingQueue", storage());
    tracker->distinctId = "D-1";

    BaseClientEvent event;
    // The channel's own value has to win over this one, while "own" has no counterpart and must
    // survive.
    event.properties["$os"] = "replaced";
    event.properties["own"] = 1;
    tracker->submit(event, {});
    const auto& p = event.properties;
    EXPECT_EQ(p.at("$screen_height"), 900);
    EXPECT_EQ(p.at("$screen_width"), 1440);
    EXPECT_EQ(p.at("$os"), "mac_os_x");
    EXPECT_FALSE(p.at("$os_version").get<std::string>().empty());
    EXPECT_EQ(p.at("$app_build_number"), "42");
    EXPECT_EQ(p.at("$app_version_string"), "1.5.3");
    EXPECT_EQ(event.country, "Austria");
    EXPECT_EQ(p.at("$city"), "Vienna");
    EXPECT_EQ(p.at("$manufacturer"), "Apple");
    EXPECT_FALSE(p.at("$model").get<std::string>().empty());
    EXPECT_EQ(p.at("distinct_id"), "D-1");
    // The wall time ends in .250 s, so a value cut to whole seconds would fail here.
    EXPECT_DOUBLE_EQ(p.at("time").get<double>(), duration<double>(noonish().time_since_epoch()).count())
        << "the event channel keeps the fraction";
    EXPECT_EQ(p.at("days_since_install"), 3);
    EXPECT_EQ(p.at("own"), 1);
    EXPECT_TRUE(tracker->idelTimer() && tracker->idelTimer()->isValid())
        << "a submit restarts the idle timer";
}

TEST_F(TrackerTest, CountryFallsBackToTheRegionsEnglishNameAndOtherwiseStaysAsItWas) {
    auto tracker = std::make_shared<KPITracker>("EventTrackingQueue", storage());
    struct Case {
        const char* name;
        std::optional<std::string> region;
        std::string expected;
    };
    // The region code gives the English name, "Germany", although the language is "de". Without a
    // region, or with a code that has no name, the submit leaves the event's country as it was.
    for (const auto& c : {Case{"region DE", "DE", "Germany"}, Case{"no region", std::nullopt, ""},
                          Case{"unknown code", "QQ", ""}}) {
        // Captures the loop variable by reference, so the source is set again in each pass and
        // must not be called after the loop.
        TrackingSources::shared().locale = [&] { return LocaleInfo{"de", c.region}; };
        // A new event for each case, so a country filled in earlier cannot hide a missing one.
        BaseClientEvent event;
        tracker->submit(event, {});
        EXPECT_EQ(event.country, c.expected) << c.name;
        EXPECT_FALSE(event.properties.contains("$city")) << c.name;
        EXPECT_FALSE(event.properties.contains("distinct_id")) << c.name;
        // Without a source for the days since installation the property is still sent, as 0,
        // whereas the city and the screen size are left out.
        EXPECT_EQ(event.properties.at("days_since_install"), 0) << c.name;
        EXPECT_FALSE(event.properties.contains("$screen_width")) << "no main screen: " << c.name;
    }
}

TEST_F(TrackerTest, ServiceQualityPropertiesAndTheTwentyFourHourSession) {
    // Set before the session is created, so that its age is measured from this time.
    loop_.clock().setWall(noonish());
    // The test keeps its own reference to the session the tracker uses, to compare identifiers and
    // read the creation time.
    auto session = std::make_shared<SessionId>(loop_.clock().now());
    auto tracker =
        std::make_shared<ServiceQualityKPITracker>("ServiceQualityTrackingQueue", session, storage());
    TrackingSources::shared().apiStatusLocation = [] {
        return api::UserLocation{"1.2.3.4", "Austria", "AT", "Vienna", 0.0, 0.0};
    };

    // Returns the event after the tracker has filled it in, with a new one for each call.
    auto submit = [&] {
        BaseClientEvent event;
        tracker->submit(event, {});
        return event;
    };
    const auto first = submit();
    const std::string id = first.properties.at("session_id");
    EXPECT_EQ(id, session->sessionId());
    // The length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id, [&] {
        std::string upper = id;
        // The cast matters because toupper is undefined for negative char values. Digits and
        // hyphens stay as they are, so equality means that the identifier has no lower-case
        // letters.
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return upper;
    }());
    EXPECT_EQ(first.properties.at("os"), "mac_os_x");
    // The expected time is built from the date and the full hour, so minutes, seconds and the
    // fraction must all be gone from the property.
    const auto hour =
        duration_cast<seconds>((sys_days(year{2023} / 11 / 14) + 12h).time_since_epoch()).count();
    EXPECT_EQ(first.properties.at("time"), hour) << "12:34:56 UTC gives 12:00:00";
    EXPECT_EQ(first.country, "Austria");
    EXPECT_FALSE(first.properties.contains("$city"));
    // This channel names the property "os" without the dollar sign and leaves out the city,
    // although the location has one.
    EXPECT_FALSE(first.properties.contains("$os"));

    // The limit itself still belongs to the session; it has to be exceeded before a submit renews
    // the identifier.
    loop_.clock().setWall(session->createdAt() + 24h);
    EXPECT_EQ(submit().properties.at("session_id"), id) << "exactly 24 hours keeps the session";
    loop_.clock().setWall(session->createdAt() + 24h + 1s);
    const std::string renewed = submit().properties.at("session_id");
    EXPECT_NE(renewed, id) << "24 hours and one second start a new session";
    // Renewal also moves the creation time, so the next 24 hours count from here. The submit one
    // hour later therefore keeps the renewed identifier.
    EXPECT_EQ(session->createdAt(), loop_.clock().now());
    loop_.clock().setWall(session->createdAt() + 1h);
    EXPECT_EQ(submit().properties.at("session_id"), renewed);
}

TEST_F(TrackerTest, UpdateReplacesTheClientAndTheNewOneAcceptsEvenAfterStop) {
    auto tracker = std::make_shared<KPITracker>("EventTrackingQueue", storage());
    // Set before there is a client, so the tracker has to remember the number and pass it to the
    // client that update() creates.
    tracker->setMaximumNumberOfEvents(25);
    tracker->update("https://127.0.0.1:1/a", "token-a");
    // Keeps the first client reachable after the replacement, for comparison and to see the effect
    // of stop().
    auto first = tracker->tracker();
    EXPECT_EQ(first->maximumNumberOfEvents(), 25);
    tracker->start();
    EXPECT_TRUE(tracker->idelTimer()->isValid());
    // Stopping opts the current client out and invalidates the idle timer.
    tracker->stop();
    EXPECT_FALSE(first->optin());
    EXPECT_FALSE(tracker->idelTimer()->isValid());

    tracker->update("https://127.0.0.1:1/b", "token-b");
    EXPECT_NE(tracker->tracker(), first);
    // The opt-out belonged to the old client and is not carried over, but the maximum of 25 is.
    EXPECT_TRUE(tracker->tracker()->optin());
    EXPECT_EQ(tracker->tracker()->token(), "token-b");
    EXPECT_EQ(tracker->tracker()->maximumNumberOfEvents(), 25);
    // With a client in place the new maximum reaches it at once, without another update().
    tracker->setMaximumNumberOfEvents(3);
    EXPECT_EQ(tracker->tracker()->maximumNumberOfEvents(), 3);
}

TEST_F(TrackerTest, FlushWithoutClientsCallsBackOnceOnTheMainQueueWithNoErrors) {
    // Neither channel gets an update(), so there is no client to flush.
    Tracker tracker(storage());
    // The optional tells a callback that has not run yet from one that delivered an empty list.
    std::optional<std::vector<TrackingError>> result;
    int calls = 0;
    // The explicit function type selects the flush overload that delivers TrackingError values
    // instead of strings.
    tracker.flush(std::function<void(std::vector<TrackingError>)>([&](std::vector<TrackingError> errors) {
        EXPECT_TRUE(loop_.loop().isCurrent());
        ++calls;
        result = std::move(errors);
    }));
    EXPECT_FALSE(result) << "delivered through the main queue";
    // Runs what the flush has queued. Until then the callback must not have been called, even
    // though there was nothing to send.
    loop_.drain();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tracker.event()->queueName(), "EventTrackingQueue");
    // The two channels must not share a queue name.
    EXPECT_NE(tracker.serviceQuality()->queueName(), "EventTrackingQueue");
}

TEST(ServiceQualityEventTest, ConnectionErrorEvents) {
    using vpncore::ConnectionError;
    using Kind = ConnectionError::ErrorKind;
    // This kind is reported under the general event "ConnectFailed", with the kind itself as the
    // subreason. A dropped connection, below, has an event name of its own.
    const ConnectionError wireguard(Kind::tunnelStartFailed, vpncore::VPNProtocol::wireguard, 1234, "x");
    const ConnectionErrorEvent a(wireguard);
    EXPECT_EQ(a.event, "ConnectFailed");
    // Compares the whole object, so an additional property, such as one carrying the error's text
    // "x", would fail too.
    EXPECT_EQ(a.properties, nlohmann::json({{"subreason", "TunnelStartFailed"},
                                            {"vpn_protocol_used", "wireguard"},
                                            {"v2_servers_ips_id", 1234}}));

    const ConnectionErrorEvent b(
        ConnectionError(Kind::connectionDropped, vpncore::VPNProtocol::ikev2, std::nullopt, ""));
    EXPECT_EQ(b.event, "ConnectionDropped");
    // IKEv2 is reported under the name "ipsec".
    EXPECT_EQ(b.properties.at("vpn_protocol_used"), "ipsec");
    EXPECT_FALSE(b.properties.contains("v2_servers_ips_id")) << "absent, not null or zero";
}

TEST(ServiceQualityEventTest, RateLimitEventsNameTheEndpointsGroupAndPath) {
    using api::Endpoint;
    // Several endpoints may share a group: servers and servers/dip both report "fetching_servers",
    // and the path tells them apart.
    const std::vector<std::tuple<Endpoint, std::string, std::string>> table = {
        {Endpoint::usersMeAuthtoken, "login", "users/me/authtoken"},
        {Endpoint::servers, "fetching_servers", "servers"},
        {Endpoint::serversDip, "fetching_servers", "servers/dip"},
        {Endpoint::usersMeAccessTokens, "logout", "users/me/access_tokens"},
        {Endpoint::oauthAccessToken, "login", "oauth/access_token"},
        {Endpoint::users, "account_created", "users"},
        {Endpoint::status, "api_status", "status"},
        {Endpoint::usersMe, "login", "users/me"},
        {Endpoint::dipUpdate, "dip_verify", "v1/public/ips/tokens"},
        {Endpoint::dipProlong, "dip_prolong", "dip/prolong"},
        {Endpoint::serversMeta, "meta_proxy", "servers/meta"},
    };
    // A newly added endpoint fails here until the table has a row for it.
    ASSERT_EQ(table.size(), api::allEndpoints.size());
    for (const auto& [endpoint, group, path] : table) {
        const RatelimitedEvent event(endpoint);
        EXPECT_EQ(event.event, "error_log");
        // The event holds exactly these two properties; equality of the whole object rules out
        // others.
        EXPECT_EQ(event.properties, nlohmann::json({{"api_error", group}, {"endpoint", path}})) << path;
    }
}

}  // namespace
}  // namespace hv::analytics
