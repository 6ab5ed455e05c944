/*
 * Drives the update and prolong calls of dedicatedIPs through a real ApiVersion1 backend against
 * an emulator on loopback, then compares what went over the wire with what changed in the records.
 * The fixture installs its RunLoop as main queue, starts the emulator and then builds the backend,
 * because the URLs need the emulator's port. Its helpers start a call and run the loop until the
 * completion arrives; tests that expect an immediate refusal call the function directly instead.
 * Records are shared pointers, so an update shows in the list the test passed in.
 */
#include <gmock/gmock.h>

#include "api/core/ApiVersion1.h"
#include "api/facade/FacadeFixture.h"
#include "api/model/DedicatedIPList.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/http/HttpSession.h"
#include "support/Netns.h"

namespace hv::test {
namespace {

using namespace hv::api;
using namespace std::chrono_literals;

constexpr const char* kDipAuth = "hv_api_client_tq7kx2mbw9rj4pz6nd8fy3lc";

// One record in the service's answer format. The refresh test expects this time to be read as UTC,
// with the zone field not shifting it: 22403 days x 86400 s + 37230 s (10:20:30) = 1935656430.
// Changing the date means recomputing that number.
nlohmann::json serviceRecord(const std::string& token, const std::string& ip) {
    return {{"token", token},
            {"ip", ip},
            {"country_code", "NL"},
            {"city", "Amsterdam"},
            {"expired_at",
             {{"date", "2031-05-04 10:20:30.00000"}, {"timezone", "Europe/Berlin"}, {"timezone_type", 3}}}};
}

// A record as the client holds it before a call, with the expiry in seconds since 1970; 0
// therefore lies in the past. An empty ip marks a token that has had no address yet.
std::shared_ptr<DedicatedIP> local(const std::string& token, const std::string& ip, double expiry) {
    auto r = std::make_shared<DedicatedIP>(token);
    r->ip = ip;
    r->expireDate = dateSince1970(expiry);
    return r;
}

// A version-1 backend whose API and dedicated-IP hosts are the emulator on 127.0.0.1.
class DedicatedIPsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MainQueue::install(&loop);
        env.seedMetaProxies({"127.0.0.31"});
        emulator::EmulatorOptions options;
        // There is no entry for "gone": the service leaves that token out of its answer, which is
        // how the refresh test gets an expired record.
        options.dedicatedIPs = {{"moved", serviceRecord("moved", "198.51.100.20")},
                                {"fresh", serviceRecord("fresh", "198.51.100.21")}};
        options.dipAuthorization = kDipAuth;
        leaf = env.pki.leaf("dip", {{}, {"127.0.0.1"}});
        emulator = env.startEmulator(leaf, "127.0.0.1", 0, options);
        ASSERT_TRUE(emulator);
        // Both hosts are one emulator, so its request log covers API and dedicated-IP traffic. The
        // object is kept in the fixture because the meta-proxy test changes it after the backend
        // was built.
        apiUrl = std::make_shared<ApiUrl>(std::make_shared<ApiV1Info>(emulator->hostAndPort()),
                                          std::make_shared<DIPApiInfo>(emulator->hostAndPort(), kDipAuth));
        backend = ApiVersion1::create(kFacadeConsumerKey, kFacadeConsumerSecret, 1,
                                      "0F3C2B1A-0000-4000-8000-00000000ABCD", kTokenService, apiUrl);
        token = NotificationCenter::defaultCenter().addObserver("RateLimited", [this](const Notification& n) {
            limited.push_back(std::any_cast<Endpoint>(n.userInfo.at("endpoint")));
        });
    }
    // Cancelling first and then running the loop lets queued completions finish while the backend
    // still exists; the queue is uninstalled last, before the loop member is destroyed. The
    // backend is null when SetUp stopped at its emulator assertion, since TearDown runs even then.
    void TearDown() override {
        if (backend) backend->sessionManager()->invalidateAndCancel();
        loop.runPending();
        backend.reset();
        MainQueue::install(nullptr);
    }

    // The completion writes into a local by reference, so the call must finish inside the 10 s
    // wait. A timeout fails the EXPECT and yields candidateCallFailed, an error no test here
    // expects, so it can't be mistaken for a wanted result.
    DipChangesResult update(const DedicatedIPList& list) {
        std::optional<DipChangesResult> result;
        dedicatedIPs::update(list, backend, [&](DipChangesResult r) { result = std::move(r); });
        EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }, 10s));
        return result.value_or(DipError::candidateCallFailed);
    }
    DipRenewResult prolong(const DedicatedIPList& list) {
        std::optional<DipRenewResult> result;
        dedicatedIPs::prolong(list, backend, [&](DipRenewResult r) { result = r; });
        EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }, 10s));
        return result.value_or(DipError::candidateCallFailed);
    }
    std::vector<emulator::RecordedRequest> requestsTo(const emulator::ServiceEmulator& server,
                                                      const std::string& path) {
        std::vector<emulator::RecordedRequest> out;
        for (const auto& r : server.requests()) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }
    void signIn() {
        std::optional<VoidResult> done;
        backend->login("demo@halvane.test", "demo-password", false, [&](VoidResult r) { done = r; });
        ASSERT_TRUE(loop.runUntil([&] { return done.has_value(); }, 10s));
        ASSERT_TRUE(done->ok());
    }

    // First member, so destroyed last: the emulator and the backend are gone before the folder,
    // the PKI and the stores.
    FacadeEnvironment env;
    RunLoop loop;
    CertFiles leaf;
    std::unique_ptr<emulator::ServiceEmulator> emulator;
    std::shared_ptr<ApiUrl> apiUrl;
    std::shared_ptr<ApiVersion1> backend;
    NotificationCenter::Token token;
    std::vector<Endpoint> limited;
};

TEST_F(DedicatedIPsTest, RefreshMergesReportsChangesAndSendsTheServiceItsOwnRequest) {
    // Seconds since 1970, a date in 2096. With it "gone" can turn expired through its absence from
    // the answer, but not by its age.
    const double future = 4'000'000'000;
    DedicatedIPList list{local("moved", "192.0.2.1", future), local("fresh", "", 0),
                         local("gone", "192.0.2.9", future)};
    const auto result = update(list);
    ASSERT_TRUE(std::holds_alternative<std::vector<DipIpChange>>(result));
    // "fresh" also gets an address, but it had none before, so it is not reported as a change.
    EXPECT_THAT(std::get<0>(result), ::testing::ElementsAre(DipIpChange{"192.0.2.1", "198.51.100.20"}));
    EXPECT_EQ(list[0]->countryCode, "NL");
    EXPECT_EQ(secondsSince1970(list[0]->expireDate), 1935656430) << "2031-05-04 10:20:30 UTC";
    EXPECT_EQ(list[1]->ip, "198.51.100.21");
    EXPECT_EQ(list[2]->status(), DedicatedIP::Status::expired);

    const auto sent = requestsTo(*emulator, "/v1/public/ips/tokens");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/v1/public/ips/tokens") << "no default parameters";
    EXPECT_EQ(sent[0].body, R"({"tokens":[{"token":"moved"},{"token":"fresh"},{"token":"gone"}]})");
    EXPECT_EQ(sent[0].header("Authorization"), kDipAuth) << "the client identifier as it is, no scheme";
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    EXPECT_EQ(sent[0].header("Host"), emulator->hostAndPort()) << "no Host of the API pipeline";
    for (const auto& name : sent[0].headerNames()) {
        EXPECT_THAT(name, ::testing::AnyOf("Host", "Authorization", "Content-Type", "Accept",
                                           "Accept-Encoding", "Content-Length"));
    }
}

TEST_F(DedicatedIPsTest, OnlyAWellFormedSuccessfulAnswerChangesRecords) {
    const double future = 4'000'000'000;
    // An empty list names no token, so taken as a valid answer it would expire both records; the
    // status has to be judged first. The last row puts a good record with a new address before a
    // broken one, which shows that the whole answer is parsed before a record is touched.
    struct Row {
        const char* name;
        emulator::ScriptedAnswer answer;
        DipError error;
    } rows[] = {
        {"500 with an empty list", {500, {}, "[]"}, DipError::unexspectedResponse},
        {"401 with an empty list", {401, {}, "[]"}, DipError::unexspectedResponse},
        {"200 without a body", {200, {}, ""}, DipError::unexspectedResponse},
        {"one record without expired_at",
         {200,
          {},
          nlohmann::json::array({serviceRecord("moved", "198.51.100.30"),
                                 {{"token", "x"}, {"ip", ""}, {"country_code", ""}, {"city", ""}}})
              .dump()},
         DipError::parsingError},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DedicatedIPList list{local("moved", "192.0.2.1", future), local("gone", "192.0.2.9", future)};
        emulator->script("POST", "/v1/public/ips/tokens", row.answer);
        const auto result = update(list);
        ASSERT_TRUE(std::holds_alternative<DipError>(result));
        EXPECT_EQ(std::get<DipError>(result), row.error);
        EXPECT_EQ(list[0]->ip, "192.0.2.1");
        EXPECT_EQ(list[1]->status(), DedicatedIP::Status::valid) << "a failure leaves every record as it was";
    }
}

TEST_F(DedicatedIPsTest, TooManyRequestsBlocksTheEndpointForItsRetryAfter) {
    DedicatedIPList list{local("moved", "", 0)};
    emulator->script("POST", "/v1/public/ips/tokens", {429, {{"Retry-After", "120"}}, "slow down"});
    // Taken before the call, so the block ends 120 s plus the round trip later; the 2 s of
    // tolerance cover that.
    const auto before = dateNow(Clock::system());
    EXPECT_EQ(std::get<DipError>(update(list)), DipError::rateLimited);
    EXPECT_THAT(limited, ::testing::ElementsAre(Endpoint::dipUpdate));
    const auto until = backend->rateLimit(Endpoint::dipUpdate);
    ASSERT_TRUE(until);
    EXPECT_NEAR(secondsSince1970(*until) - secondsSince1970(before), 120, 2);

    const size_t sent = requestsTo(*emulator, "/v1/public/ips/tokens").size();
    std::optional<DipChangesResult> blocked;
    dedicatedIPs::update(list, backend, [&](DipChangesResult r) { blocked = r; });
    ASSERT_TRUE(blocked) << "refused at once, on the caller's thread";
    EXPECT_EQ(std::get<DipError>(*blocked), DipError::rateLimited);
    EXPECT_EQ(requestsTo(*emulator, "/v1/public/ips/tokens").size(), sent);

    // Limits are kept per endpoint: the block on dipUpdate doesn't stop this request from being
    // sent.
    emulator->script("POST", "/dip/prolong", {429, {}, "slow down"});
    EXPECT_EQ(std::get<DipError>(prolong(list)), DipError::rateLimited);
    EXPECT_NEAR(secondsSince1970(*backend->rateLimit(Endpoint::dipProlong)) - secondsSince1970(before), 60, 2)
        << "no Retry-After: 60 s";
}

TEST_F(DedicatedIPsTest, RenewalSendsTheFirstTokenWithTheAccountsAuthorization) {
    signIn();
    DedicatedIPList list{local("first", "", 0), local("second", "", 0), local("third", "", 0)};
    EXPECT_TRUE(std::holds_alternative<std::monostate>(prolong(list)));
    const auto sent = requestsTo(*emulator, "/dip/prolong");
    ASSERT_EQ(sent.size(), 1u) << "one request for the whole list";
    EXPECT_EQ(sent[0].body, R"({"token":"first"})");
    EXPECT_THAT(sent[0].header("Authorization").value_or(""),
                ::testing::HasSubstr(",oauth_token=\"" + *backend->token() + "\""));

    // 204 counts as success in HTTP, yet the renewal reports it like the 500 after it: a 2xx
    // status alone is not enough.
    emulator->script("POST", "/dip/prolong", {204, {}, ""});
    EXPECT_EQ(std::get<DipError>(prolong(list)), DipError::unexspectedResponse);
    emulator->script("POST", "/dip/prolong", {500, {}, "busy"});
    EXPECT_EQ(std::get<DipError>(prolong(list)), DipError::unexspectedResponse);
}

TEST_F(DedicatedIPsTest, RenewalWithCredentialsThatCannotFormAHeaderFailsWithoutSending) {
    // A consumer secret with a line break cannot stand in an Authorization value.
    backend = ApiVersion1::create(kFacadeConsumerKey, std::string("cs\r\nX-Injected: 1"), 1,
                                  "0F3C2B1A-0000-4000-8000-00000000ABCD", kTokenService, apiUrl);
    std::optional<DipRenewResult> result;
    dedicatedIPs::prolong(DedicatedIPList{local("first", "", 0)}, backend,
                          [&](DipRenewResult r) { result = r; });
    ASSERT_TRUE(result) << "fails at once, on the caller's thread";
    EXPECT_EQ(std::get<DipError>(*result), DipError::updateCallFailed);
    // The predicate stays false, so the loop runs the full 300 ms and a stray request would have
    // time to show up.
    loop.runUntil([] { return false; }, 300ms);
    EXPECT_TRUE(requestsTo(*emulator, "/dip/prolong").empty()) << "nothing goes out with an empty header";
}

TEST_F(DedicatedIPsTest, ThroughAMetaProxyBothRequestsGoBelowDip) {
    HV_REQUIRE_ROOT();
    emulator::EmulatorOptions options;
    options.dedicatedIPs = {{"moved", serviceRecord("moved", "198.51.100.20")}};
    options.dipAuthorization = kDipAuth;
    auto proxy = env.startEmulator(env.pki.leaf("proxy", {}), "127.0.0.24", 443, options);
    ASSERT_TRUE(proxy);
    signIn();
    apiUrl->setMetaproxy("127.0.0.24");
    backend->recreateSession();

    DedicatedIPList list{local("moved", "192.0.2.1", 0)};
    ASSERT_TRUE(std::holds_alternative<std::vector<DipIpChange>>(update(list)));
    EXPECT_EQ(list[0]->ip, "198.51.100.20");
    // The proxy path is "/dip" plus the direct one, so the renewal's own "/dip/prolong" becomes
    // "/dip/dip/prolong" below.
    const auto updates = requestsTo(*proxy, "/dip/v1/public/ips/tokens");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].header("Authorization"), kDipAuth);
    EXPECT_EQ(updates[0].header("Host"), "127.0.0.24");

    // The result is ignored: the sign-in went to the other emulator, and the test asks just where
    // this request went.
    prolong(list);
    ASSERT_EQ(requestsTo(*proxy, "/dip/dip/prolong").size(), 1u);
    EXPECT_TRUE(requestsTo(*emulator, "/v1/public/ips/tokens").empty()) << "nothing went to the direct host";
}

}  // namespace
}  // namespace hv::test
