/*
 * Runs the tracking sink and the install-attribution client against a local HTTPS server, then
 * tests the decoding of click data without any network. The fixture issues the server's
 * certificate from its own test root and gives the session that root, so requests pass through
 * real TLS. A test sets a canned reply, makes its calls, turns the loop until the answer or the
 * requests have arrived, and then reads what the server recorded. Replies have to be in place
 * before the call, and a test that counts requests row by row has to clear the record first.
 */
#include <gtest/gtest.h>

#include <set>

#include "AnalyticsFixture.h"
#include "analytics/AppEvents.h"
#include "analytics/ConnectionEvents.h"
#include "analytics/FeedbackApi.h"
#include "analytics/InteractionEvents.h"
#include "support/HttpsTestServer.h"
#include "support/TestPki.h"

namespace hv::analytics::test {
namespace {

using Json = nlohmann::json;
using hv::test::Reply;

// The ids are integers, but installationCounter is text: the decoder takes custom values only as
// strings, although the create request sends the same key as a number.
constexpr const char* validItem = R"({
  "id": "f1", "clickId": "c-77",
  "clickData": {"plan_id": 12, "product_id": 34, "campaign": "spring", "custom": {"installationCounter": "1"}}
})";

class AttributionTest : public AnalyticsFixture {
  protected:
    // The certificate names both the host name and the loopback address, so the session's host
    // check passes whichever of the two the server puts in its URLs.
    AttributionTest() : leaf_(pki_.leaf("attribution", {{"localhost"}, {"127.0.0.1"}})), server_(leaf_) {
        HttpSessionConfiguration configuration;
        // The leaf is signed by a root created for the test, which no system store knows; without
        // this bundle the handshake would fail and every call would end without an item.
        configuration.caBundlePath = pki_.root().cert.string();
        session_ = std::make_shared<HttpSession>(configuration);
    }

    std::string feedbackUrl() const { return server_.url("/v2/feedback"); }

    // Runs one install-attribution call to its completion and returns the item.
    std::optional<FeedbackItem> complete(
        const std::function<void(FeedbackApi&, FeedbackApi::Completion)>& call) {
        // The query pair belongs to the client, yet it appears only on fetch requests; the create
        // request goes to the bare URL.
        FeedbackApi api(feedbackUrl(), {{"resolve", "1"}}, session_);
        bool done = false, onMainQueue = false;
        std::optional<FeedbackItem> result;
        call(api, [&](std::optional<FeedbackItem> item) {
            EXPECT_FALSE(done) << "completion called twice";
            done = true;
            // The queue can only be asked while the completion is executing, so the answer is
            // stored here and checked after the loop.
            onMainQueue = MainQueue::shared().isCurrent();
            result = std::move(item);
        });
        // A false result means the condition never held, so a completion that never arrives fails
        // here.
        EXPECT_TRUE(loop_.runUntil([&] { return done; }));
        EXPECT_TRUE(onMainQueue);
        return result;
    }

    // Declaration order matters. Members are built from top to bottom, so the root exists before
    // it issues the leaf, and the leaf before the server takes it; the session handle is released
    // first on the way down.
    hv::test::TestPki pki_;
    hv::test::CertFiles leaf_;
    hv::test::HttpsTestServer server_;
    std::shared_ptr<HttpSession> session_;
};

TEST_F(AttributionTest, SinkPostsOneJsonObjectPerEventWhateverTheAnswer) {
    // A failing status must neither stop the later events nor cause a repeat: exactly six posts
    // are expected below.
    server_.route("POST", "/v2/feedback", Reply::text(500, "down"));
    // The events find their sink through the shared instance, so it has to be replaced before the
    // first track().
    FeedbackTracker::setShared(std::make_shared<FeedbackTracker>(feedbackUrl(), session_));
    // randomId is set but is missing from the expected bodies: of this group only app_name and os
    // reach the wire.
    group(&TrackingGroups::environment).eventProperties = {{TrackingProperty::appName, "Halvane"},
                                                           {TrackingProperty::os, "Mac OS X"},
                                                           {TrackingProperty::randomId, "9"}};
    // clickSource is ObjectClickedEvent's custom property and is not sent either, so that event's
    // body equals the launch body. vpnProtocolUsed is sent, by the three connection events.
    customValues_->values = {{CustomTrackingProperty::vpnProtocolUsed, {Json("WireGuard®"), false}},
                             {CustomTrackingProperty::clickSource, {Json("My account"), false}}};

    // A scripted session: every event posts once, with no batching.
    ApplicationLaunchedEvent().track();
    ObjectClickedEvent(ObjectClickedSource::myAccount).track();
    ConnectionAttemptEvent(ConnectionType::automatic, ConnectionSource::mainConnectButton).track();
    ConnectionEstablishedEvent().track();
    ConnectionTerminatedEvent().track();
    // With the environment group emptied, the last event has nothing left to report and still
    // posts an empty object.
    group(&TrackingGroups::environment).eventProperties.clear();
    InitialTrackingConsentEvent(false).track();  // posted although the user declined

    ASSERT_TRUE(server_.waitForRequests(6, std::chrono::seconds(10)));
    // The condition never holds, so the loop runs its full 200 ms and a surplus seventh request
    // would have time to arrive.
    loop_.runUntil([] { return false; }, std::chrono::milliseconds(200));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 6u) << "one request per event";
    const Json launched = {{"app_name", "Halvane"}, {"os", "Mac OS X"}};
    const Json connection = {
        {"app_name", "Halvane"}, {"os", "Mac OS X"}, {"vpn_protocol_used", "WireGuard®"}};
    // The session may run the posts side by side, so they can arrive in any order.
    std::multiset<std::string> expected = {launched.dump(),   launched.dump(),   connection.dump(),
                                           connection.dump(), connection.dump(), "{}"};
    std::multiset<std::string> received;
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v2/feedback");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        // Parsing and dumping again gives one canonical text, because nlohmann::json sorts object
        // keys; the key order in the body therefore does not matter.
        received.insert(Json::parse(request.body).dump());
    }
    EXPECT_EQ(received, expected);
    EXPECT_EQ(FeedbackTracker::shared()->properties(), Json::object()) << "the latest event's dictionary";
}

TEST_F(AttributionTest, SinkWithoutAnAddressOrWithTextThatIsNotUtf8SendsNothing) {
    // Even with nowhere to post, the sink keeps the dictionary, so properties() still answers.
    FeedbackTracker noAddress(std::nullopt, session_);
    noAddress.track({{"os", "Mac OS X"}});
    EXPECT_EQ(noAddress.properties(), (Json{{"os", "Mac OS X"}}));

    FeedbackTracker sink(feedbackUrl(), session_);
    // The single byte FC is not valid UTF-8, and nlohmann::json throws by default when it dumps
    // such text. The sink has to drop this event and still send the next one.
    sink.track({{"city", std::string("M\xFCnchen")}});
    sink.track({{"city", "Berlin"}});
    ASSERT_TRUE(server_.waitForRequests(1, std::chrono::seconds(10)));
    loop_.runUntil([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].body, R"({"city":"Berlin"})");
}

TEST_F(AttributionTest, CreateClickPostsTheInstallationCounterAndDecodesTheItem) {
    server_.route("POST", "/v2/feedback", Reply::json(200, validItem));
    const auto item = complete([](FeedbackApi& api, auto done) { api.createClick(std::move(done)); });
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "f1");
    EXPECT_EQ(item->clickId, "c-77");
    EXPECT_EQ(item->clickData.campaign, "spring");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v2/feedback") << "no query on the create request";
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"clickData":{"custom":{"installationCounter":1}}})");
}

TEST_F(AttributionTest, FetchClickSendsTheIdAsOneEncodedPathSegment) {
    // Answers any path, so a wrongly encoded id shows up as a different target and not as a
    // missing route.
    server_.setDefault([](const hv::test::RecordedRequest&) { return Reply::json(200, validItem); });
    struct Row {
        std::string id;
        std::string target;  // empty: refused, nothing sent
    };
    // Percent signs, question marks and hashes are escaped, as they would otherwise start an
    // escape, a query or a fragment. Slashes, dot segments and the empty id would change the path
    // itself, so those calls end with no item.
    const std::vector<Row> rows = {
        {"c-77", "/v2/feedback/c-77?resolve=1"},
        {"a b%?#", "/v2/feedback/a%20b%25%3F%23?resolve=1"},
        {"a/b", ""},
        {"../admin", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        server_.clearRequests();
        const auto item =
            complete([&](FeedbackApi& api, auto done) { api.fetchClick(row.id, std::move(done)); });
        EXPECT_EQ(item.has_value(), !row.target.empty());
        const auto requests = server_.requests();
        if (row.target.empty()) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, row.target);
        EXPECT_EQ(requests[0].body, "");
    }
}

TEST_F(AttributionTest, OnlyStatus200WithADecodableBodyGivesAnItem) {
    struct Row {
        const char* name;
        Reply reply;
        bool item;
    };
    // The 201 and 500 rows carry the valid body, so only their status can refuse them.
    const std::vector<Row> rows = {
        {"200 with a valid body", Reply::json(200, validItem), true},
        {"201 with a valid body", Reply::json(201, validItem), false},
        {"500", Reply::json(500, validItem), false},
        {"200 without a body", Reply::json(200, ""), false},
        {"200 with text that is no JSON", Reply::text(200, "<html>"), false},
        {"connection dropped", Reply::dropped(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The route is matched without the query: the request's target also carries resolve=1.
        // Each row replaces the reply of the one before.
        server_.route("GET", "/v2/feedback/c-77", row.reply);
        const auto item =
            complete([](FeedbackApi& api, auto done) { api.fetchClick("c-77", std::move(done)); });
        EXPECT_EQ(item.has_value(), row.item);
    }
}

TEST_F(AttributionTest, AnUnusableBaseUrlCompletesAtOnceWithNoItem) {
    FeedbackApi api("not a url", {{"resolve", "1"}}, session_);
    int calls = 0;
    // Adds 1 for an empty completion and 10 for one with an item, so a total of 2 means two empty
    // calls. The loop is not turned in between, so both must complete before the API call returns.
    api.createClick([&](std::optional<FeedbackItem> item) { calls += item ? 10 : 1; });
    api.fetchClick("c-77", [&](std::optional<FeedbackItem> item) { calls += item ? 10 : 1; });
    EXPECT_EQ(calls, 2);
}

TEST(ClickDataDecoding, RequiredIdsStrictTypesNullOptionalsAndIgnoredUnknownKeys) {
    // top ends in a comma so that a test can leave out or alter the leading members. By default,
    // [1,2] becomes {"id":"f1","clickId":"c-77","clickData":[1,2]}.
    auto decode = [](const std::string& clickData,
                     const std::string& top = R"("id":"f1","clickId":"c-77",)") {
        return FeedbackItem::decode("{" + top + R"("clickData":)" + clickData + "}");
    };
    struct Row {
        const char* name;
        std::string clickData;
        bool ok;
    };
    // Ids are signed 64-bit integers: -1 passes, while 18446744073709551615, which is 2^64-1, fits
    // only an unsigned one. Text and fractions are refused, not converted.
    const std::vector<Row> rows = {
        {"ids only", R"({"plan_id":1,"product_id":2})", true},
        {"plan_id missing", R"({"product_id":2})", false},
        {"product_id missing", R"({"plan_id":1})", false},
        {"plan_id as text", R"({"plan_id":"1","product_id":2})", false},
        {"plan_id as a fraction", R"({"plan_id":1.5,"product_id":2})", false},
        {"plan_id null", R"({"plan_id":null,"product_id":2})", false},
        {"plan_id beyond 64 bits", R"({"plan_id":18446744073709551615,"product_id":2})", false},
        {"negative ids", R"({"plan_id":-1,"product_id":-2})", true},
        {"a number where a text belongs", R"({"plan_id":1,"product_id":2,"campaign":5})", false},
        {"a Boolean where a text belongs", R"({"plan_id":1,"product_id":2,"os":true})", false},
        {"custom with a number", R"({"plan_id":1,"product_id":2,"custom":{"installationCounter":1}})", false},
        {"custom not an object", R"({"plan_id":1,"product_id":2,"custom":"x"})", false},
        {"custom empty", R"({"plan_id":1,"product_id":2,"custom":{}})", true},
        {"click data not an object", R"([1,2])", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode(row.clickData).ok(), row.ok);
    }
    EXPECT_FALSE(decode(R"({"plan_id":1,"product_id":2})", R"("id":"f1",)").ok()) << "clickId missing";
    EXPECT_FALSE(decode(R"({"plan_id":1,"product_id":2})", R"("id":7,"clickId":"c",)").ok()) << "id a number";
    EXPECT_FALSE(FeedbackItem::decode(R"({"id":"f1","clickId":"c"})").ok()) << "clickData missing";

    // Every optional missing or null; unknown keys at both levels are ignored; custom keys are all kept.
    const auto item = decode(
        R"({"plan_id":12,"product_id":34,"os":null,"campaign":null,"conversionpoint":"pricing",
            "custom":{"a":"1","b":""},"new_key":{"nested":true}})",
        R"("id":"f1","clickId":"c-77","extra":[1],)");
    ASSERT_TRUE(item.ok());
    // Fields left alone here, such as os and campaign, must come out equal whether the key was
    // null or absent.
    ClickData expected;
    expected.plan_id = 12;
    expected.product_id = 34;
    expected.conversionpoint = "pricing";
    expected.custom = std::map<std::string, std::string>{{"a", "1"}, {"b", ""}};
    EXPECT_EQ(item.value().clickData, expected);
    EXPECT_EQ(decode(R"({"plan_id":1,"product_id":2,"custom":{}})").value().clickData.custom,
              (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace hv::analytics::test
