// The tester's chain on the virtual clock with scripted answers: which steps run, what ends a run, which
// endpoints are asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connection/checker/CheckerFixture.h"
#include "support/LogCapture.h"
#include "support/VirtualRunLoop.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the connection checker against a fixed reachability answer and a scripted API, then
// compares what a recording observer collected with the expected lines. A test picks at
// construction whether the run gets past its first step. The tests of a run build a checker with
// makeChecker, call checkReachability and drain the virtual loop, after which the collected lines
// show the whole run. The last two tests need no checker and call the raw value conversion and the
// URL check directly.
class FixedReachability : public Reachability {
  public:
    explicit FixedReachability(bool up) : up_(up) {}
    bool isReachable(std::string_view) const override { return up_; }

  private:
    bool up_;
};

class CheckerTest : public ::testing::Test {
  protected:
    // Checkers made in one test share the fixture's observer and API, so their lines and URLs add
    // up until the test clears them. With withApi false the delegate is left unset.
    std::shared_ptr<ConnectionChecker> makeChecker(bool reachable = true, bool withApi = true) {
        auto checker = std::make_shared<ConnectionChecker>(std::make_shared<FixedReachability>(reachable));
        checker->setObserver(observer_);
        if (withApi) checker->setApiDelegate(api_);
        return checker;
    }

    hv::test::VirtualRunLoop loop_;
    test::AnalyticsCapture analytics_;
    hv::test::LogCapture log_;
    std::shared_ptr<test::RecordingObserver> observer_ = std::make_shared<test::RecordingObserver>();
    std::shared_ptr<test::ScriptedApi> api_ = std::make_shared<test::ScriptedApi>();
};

TEST_F(CheckerTest, NetworkDownEndsBeforeAnyRequest) {
    auto checker = makeChecker(false);
    checker->checkReachability();
    loop_.drain();
    EXPECT_THAT(observer_->lines,
                ElementsAre("start reachability", "reachability: No reachability", "end No reachability"));
    EXPECT_TRUE(log_.contains("Connection checker: no internet reachability"));
    EXPECT_TRUE(api_->captiveUrls.empty());
    EXPECT_EQ(api_->apiCalls, 0);
}

TEST_F(CheckerTest, RunsThatEndAfterTheApiStep) {
    struct Row {
        const char* name;
        // Empty means that no status has been read, and the built-in endpoint is then asked. A
        // list takes its place, even when no URL in it is valid.
        std::optional<std::vector<api::ConnectionCheckEndpoint>> endpoints;
        ConnectionCheckerResult apiResult;
        std::vector<std::string> expectedUrls;
        std::vector<std::string> expectedLines;
    };
    const std::string builtIn = api::defaultCaptiveEndpoint()->url;
    const std::vector<Row> rows = {
        {"no status yet: only the built-in endpoint; api unreachable still fetches servers",
         std::nullopt,
         ConnectionCheckerResult::apiNotReachable,
         {builtIn},
         {"start reachability", "reachability: success", "start internet", "internet: success", "start api",
          "api: api not reachable", "end api not reachable"}},
        {"an invalid URL is skipped, with a second start",
         std::vector<api::ConnectionCheckEndpoint>{{"not a url", "Success"},
                                                   {"https://captive.test/ok", "Success"}},
         ConnectionCheckerResult::success,
         {"https://captive.test/ok"},
         {"start reachability", "reachability: success", "start internet", "start internet",
          "internet: success", "start api", "api: success", "end success"}},
        {"signed out: no candidates, the run ends with the api result",
         std::vector<api::ConnectionCheckEndpoint>{{"https://captive.test/ok", "Success"}},
         ConnectionCheckerResult::successWithMetaProxy,
         {"https://captive.test/ok"},
         {"start reachability", "reachability: success", "start internet", "internet: success", "start api",
          "api: success with Meta Proxy", "end success with Meta Proxy"}},
        {"only invalid URLs",
         std::vector<api::ConnectionCheckEndpoint>{{"", "Success"}},
         ConnectionCheckerResult::success,
         {},
         {"start reachability", "reachability: success", "start internet",
          "internet: error while checking captive portal", "end error while checking captive portal"}},
    };
    // One answer serves all rows, so its body has to satisfy the built-in endpoint as well as the
    // "Success" that the other rows expect.
    api_->captiveAnswer = {200, api::defaultCaptiveEndpoint()->expectedResponse};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The observer and the API outlive each row's checker. Without these resets a row would
        // also see the lines, URLs and fetches of the rows before it.
        observer_->lines.clear();
        api_->captiveUrls.clear();
        api_->fetches = 0;
        api_->endpoints = row.endpoints;
        api_->apiResult = row.apiResult;
        auto checker = makeChecker();
        checker->checkReachability();
        loop_.drain();
        EXPECT_THAT(api_->captiveUrls, ElementsAreArray(row.expectedUrls));
        EXPECT_THAT(observer_->lines, ElementsAreArray(row.expectedLines));
        // Runs that reach the API step give 7 or 8 lines. The row with only invalid URLs gives 5
        // and ends before that step, so no fetch is expected of it.
        if (row.expectedLines.size() > 5) {
            EXPECT_EQ(api_->fetches, 1);
        }
    }
}

TEST_F(CheckerTest, WithoutApiDelegateTheRunStopsSilently) {
    auto checker = makeChecker(true, false);
    checker->checkReachability();
    loop_.drain();
    // The internet step is announced, but neither a result nor an end line follows it.
    EXPECT_THAT(observer_->lines,
                ElementsAre("start reachability", "reachability: success", "start internet"));
}

TEST_F(CheckerTest, ResultRawValues) {
    // The round trip covers the values from 0 up to portCheckError. An enumerator placed after
    // that one would not be checked here.
    for (int i = 0; i <= static_cast<int>(ConnectionCheckerResult::portCheckError); ++i) {
        const auto result = static_cast<ConnectionCheckerResult>(i);
        EXPECT_EQ(connectionCheckerResultFromRawValue(rawValue(result)), result);
    }
    EXPECT_EQ(rawValue(ConnectionCheckerResult::portCheckError), "error while testing ikev2 ports");
    EXPECT_FALSE(connectionCheckerResultFromRawValue("Success"));
}

TEST_F(CheckerTest, UrlValidity) {
    for (const char* valid : {"https://captive.test/", "http://127.0.0.1:8080/x?y", "https://h"}) {
        EXPECT_TRUE(isValidUrl(valid)) << valid;
    }
    for (const char* invalid : {"", "not a url", "https://", "://host", "https://ho st/", "1http://h"}) {
        EXPECT_FALSE(isValidUrl(invalid)) << invalid;
    }
}

}  // namespace
}  // namespace hv::connection
