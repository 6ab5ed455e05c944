// The API facade as the tester's delegate: the captive-portal request through the facade's session, the
// endpoints of the last status, and the answers when the API cannot help.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connection/ApiConnectionCheckerDelegate.h"
#include "platform/RunLoop.h"
#include "support/HttpsTestServer.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class ApiDelegateTest : public ::testing::Test {
  protected:
    ApiDelegateTest() { MainQueue::install(&loop_); }
    ~ApiDelegateTest() override { MainQueue::install(nullptr); }

    // The facade's default session is process-wide and its worker may still be waking the queue it answered
    // on after the answer ran: the queue lives as long as the session.
    static RunLoop& sharedLoop() {
        static RunLoop loop;
        return loop;
    }
    RunLoop& loop_ = sharedLoop();
    api::API api_;
    ApiConnectionCheckerDelegate delegate_{api_};
};

TEST_F(ApiDelegateTest, CaptivePortalRequestThroughTheSession) {
    hv::test::HttpsTestServer server;  // plain HTTP on loopback
    server.route("GET", "/free", hv::test::Reply::text(200, "Success"));
    server.route("GET", "/closed", hv::test::Reply::dropped());
    struct Row {
        const char* path;
        int status;
        std::optional<std::string> body;
    };
    for (const Row& row :
         std::vector<Row>{{"/free", 200, "Success"}, {"/missing", 404, ""}, {"/closed", 0, std::nullopt}}) {
        SCOPED_TRACE(row.path);
        std::optional<std::pair<int, std::optional<std::string>>> answer;
        delegate_.checkCaptivePortal(server.url(row.path), [&](int status, std::optional<std::string> body) {
            EXPECT_TRUE(loop_.isCurrent()) << "answered on the main queue";
            answer = {status, std::move(body)};
        });
        ASSERT_TRUE(loop_.runUntil([&] { return answer.has_value(); }, 10s));
        EXPECT_EQ(answer->first, row.status);
        EXPECT_EQ(answer->second, row.body);
    }
}

TEST_F(ApiDelegateTest, EndpointsOfTheLastStatus) {
    EXPECT_FALSE(delegate_.captiveEndpoints()) << "no status yet";
    api::Status status;
    status.consumerConfiguration = api::ConsumerConfiguration::onlyDefault();
    status.consumerConfiguration->settings->captiveEndpoints.insert(
        status.consumerConfiguration->settings->captiveEndpoints.begin(),
        std::make_shared<api::ConnectionCheckEndpoint>(
            api::ConnectionCheckEndpoint{"https://probe.test/", "ok"}));
    api_.setCachedStatus(status);
    const auto endpoints = delegate_.captiveEndpoints();
    ASSERT_TRUE(endpoints);
    ASSERT_EQ(endpoints->size(), 2u);
    EXPECT_EQ((*endpoints)[0].url, "https://probe.test/");
    EXPECT_EQ((*endpoints)[1].url, api::defaultCaptiveEndpoint()->url);
}

TEST_F(ApiDelegateTest, ApiThatCannotAnswer) {
    std::optional<ConnectionCheckerResult> result;
    delegate_.checkApi([&](ConnectionCheckerResult r) { result = r; });
    loop_.runUntil([&] { return result.has_value(); }, 5s);
    EXPECT_EQ(result, ConnectionCheckerResult::apiNotReachable);

    std::optional<api::ServerList> servers;
    delegate_.fetchCandidateServers([&](api::ServerList list) { servers = std::move(list); });
    ASSERT_TRUE(servers) << "signed out: answered at once";
    EXPECT_TRUE(servers->empty());
}

}  // namespace
}  // namespace hv::connection
