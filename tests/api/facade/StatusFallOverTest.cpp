/*
 * Sends status calls through the facade while the configured API host refuses connections, and
 * checks which meta proxy ends up in use, which error comes back and how often the request is
 * repeated. A test stores a proxy list, configures the facade, starts a call and then turns the
 * run loop, installed as the main queue, until the callback has fired. The facade keeps its place
 * in the rotation in its host descriptors, so the tests read the outcome from there as well as
 * from the result. Tests with an answering proxy listen on port 443 and need root; the others get
 * by with refused ports.
 */
#include <gmock/gmock.h>

#include "api/core/API.h"
#include "api/core/ApiVersion1.h"
#include "api/facade/FacadeFixture.h"
#include "platform/RunLoop.h"
#include "platform/http/HttpSession.h"
#include "support/Netns.h"

namespace hv::test {
namespace {

using namespace hv::api;
using namespace std::chrono_literals;

std::vector<std::string> addresses(int first, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("127.0.0." + std::to_string(first + i));
    return out;
}

// The facade configured against an API host that refuses connections; the stored meta-proxy list decides
// where the status call goes next. The locale has no region, so the backend starts with country "de".
class StatusFallOverTest : public ::testing::Test {
  protected:
    void SetUp() override { MainQueue::install(&loop); }
    void TearDown() override {
        // Answers still in flight (the list refresh after a status call) are cancelled and delivered before
        // the run loop goes.
        if (facade && facade->sessionManager()) facade->sessionManager()->invalidateAndCancel();
        loop.runPending();
        // The facade goes while the loop is still installed as the main queue, so anything it may
        // post on its way out has a live queue to land in.
        facade.reset();
        MainQueue::install(nullptr);
    }

    void configure() {
        // Nothing listens on this port, so the first attempt of a call is refused at once and the
        // proxies get their turn.
        const std::string apiHost = "127.0.0.1:" + std::to_string(FacadeEnvironment::closedPort());
        facade = std::make_unique<API>();
        facade->configure(
            ApiVersion::v1, kFacadeConsumerKey, kFacadeConsumerSecret, 1,
            "0F3C2B1A-0000-4000-8000-00000000ABCD", kTokenService, FilterIds{},
            ApiUrl(std::make_shared<ApiV1Info>(apiHost), std::make_shared<DIPApiInfo>(apiHost, "x")));
    }

    // Turns the asynchronous call into a blocking one. The callback writes into a local by
    // reference, so the loop has to run here until it has fired; the 30 s are an upper limit, not
    // a wait.
    std::optional<Result<Status>> status() {
        std::optional<Result<Status>> result;
        facade->getStatus([&](Result<Status> r) { result = std::move(r); });
        EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }, 30s));
        return result;
    }

    // Picks out the status calls, because the proxy also records the list refresh that follows a
    // successful one and this would upset the counts.
    std::vector<emulator::RecordedRequest> statusRequests(const emulator::ServiceEmulator& proxy) {
        std::vector<emulator::RecordedRequest> out;
        for (const auto& r : proxy.requests()) {
            if (r.path == "/hv/status") out.push_back(r);
        }
        return out;
    }

    // Declared ahead of the other members so that the locale is already set when the environment
    // and the facade are built, and is put back after they are gone.
    ScopedEnv locale{"LC_ALL", "C"};
    FacadeEnvironment env;
    RunLoop loop;
    std::unique_ptr<API> facade;
};

TEST_F(StatusFallOverTest, TwoRefusedProxiesThenAPinnedOneAnswers) {
    HV_REQUIRE_ROOT();
    env.seedMetaProxies(addresses(21, 3));
    emulator::EmulatorOptions options;
    // The proxy's own list names the same three addresses as the stored one, so both sources agree
    // on the proxies for this country.
    options.metaProxies = {{"DE", {"127.0.0.21", "127.0.0.22", "127.0.0.23"}}};
    auto proxy = env.startEmulator(env.pki.leaf("proxy", {}), "127.0.0.23", 443, options);
    ASSERT_TRUE(proxy);
    configure();
    // Taken before the call: afterwards apiHost() answers with the proxy's address, while the Host
    // header still has to carry this value.
    const std::string apiHost = facade->apiUrl()->api()->host();

    const auto result = status();
    ASSERT_TRUE(result->ok()) << describe(result->error());
    EXPECT_TRUE(facade->isUsingMetaProxy());
    // The API host, .21 and .22 refuse in turn, and .23 is the first address with a listener.
    EXPECT_EQ(facade->apiHost(), "127.0.0.23");
    EXPECT_EQ(facade->apiUrl()->dipApi()->metaproxy(), "127.0.0.23");
    ASSERT_TRUE(facade->status());
    EXPECT_EQ(facade->status()->location->countryCode, "DE");

    const auto requests = statusRequests(*proxy);
    ASSERT_EQ(requests.size(), 2u) << "one repeat after the session was rebuilt for the reported country";
    for (const auto& r : requests)
        EXPECT_EQ(r.header("Host"), apiHost) << "the proxy learns the real API host";
    auto backend = std::dynamic_pointer_cast<ApiVersion1>(facade->api());
    // The backend started with "de" and now holds the code in the spelling of the answer.
    EXPECT_EQ(backend->countryCode(), "DE");
    EXPECT_TRUE(loop.runUntil(
        [&] {
            for (const auto& r : proxy->requests()) {
                if (r.path == "/hv/servers/meta") return true;
            }
            return false;
        },
        10s))
        << "a successful status call refreshes the meta-proxy list through the proxy in use";
}

TEST_F(StatusFallOverTest, AnotherCountryRebuildsOnceAndKeepsTrustingTheProxyInUse) {
    HV_REQUIRE_ROOT();
    // For "de" (unknown to the table) the stored order holds: the three DE addresses come first. For "FR"
    // the ten French addresses fill the selection and the proxy in use is no longer part of it.
    env.defaults->set(MetaProxiesController::storageKey,
                      nlohmann::json::array({{{"countryCode", "DE"}, {"servers", addresses(21, 3)}},
                                             {{"countryCode", "FR"}, {"servers", addresses(50, 10)}}}));
    auto proxy = env.startEmulator(env.pki.leaf("proxy", {}), "127.0.0.23", 443);
    ASSERT_TRUE(proxy);
    auto statusIn = [](const char* country) {
        return R"({"realip":"203.0.113.7","required_client_versions":{"mac_8":"1.0.0"},"location":{"ip":"203.0.113.7","countryname":"X","countrycode":")" +
               std::string(country) + R"("}})";
    };
    // Scripted answers are used up in order. The first moves the backend from "de" to "FR" and
    // causes the repeat; the second names yet another country but must not cause a third request.
    proxy->script("GET", "status", {200, {}, statusIn("FR")});
    proxy->script("GET", "status", {200, {}, statusIn("IT")});
    configure();

    const auto result = status();
    ASSERT_TRUE(result->ok()) << describe(result->error());
    EXPECT_EQ(result->value().location->countryCode, "IT")
        << "a country that keeps changing ends the call anyway";
    EXPECT_EQ(statusRequests(*proxy).size(), 2u);
    auto backend = std::dynamic_pointer_cast<ApiVersion1>(facade->api());
    // The backend keeps the country it was rebuilt for, although the result handed to the caller
    // says "IT".
    EXPECT_EQ(backend->countryCode(), "FR");
    EXPECT_THAT(backend->metaProxiesController()->selectedServers(),
                ::testing::Not(::testing::Contains("127.0.0.23")));
    EXPECT_EQ(facade->apiHost(), "127.0.0.23");
}

TEST_F(StatusFallOverTest, AllRefusedGivesNotReachableAfterTenRepeats) {
    // No root needed, since nothing has to listen: .31 to .40 on port 443 are meant to refuse.
    // With the API host first, that makes eleven attempts, of which ten are repeats.
    env.seedMetaProxies(addresses(31, 10));
    configure();
    const auto started = std::chrono::steady_clock::now();
    const auto result = status();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result->ok());
    EXPECT_TRUE(isResponseError(result->error(), ResponseError::Kind::notReachable))
        << describe(result->error());
    EXPECT_EQ(facade->apiHost(), "127.0.0.40") << "the descriptors keep the last proxy";
    EXPECT_FALSE(facade->status());
    EXPECT_LT(took, 1s) << "refused proxies are passed over at once";

    // The next call starts the rotation again from the first address.
    const auto again = status();
    EXPECT_FALSE(again->ok());
    // Ending on .40 once more shows that a full rotation ran; a call that stopped after the first
    // address would have ended elsewhere.
    EXPECT_EQ(facade->apiHost(), "127.0.0.40");
}

// Failures found before anything was sent say nothing about the host: the rotation stays where it was.
TEST_F(StatusFallOverTest, LocalFailuresNeverMoveToAMetaProxy) {
    struct NetworkDown : Reachability {
        // The test keeps a shared pointer to this object and flips the flag later, so the facade
        // sees the network come back without being rebuilt.
        bool isReachable(std::string_view) const override { return !down; }
        bool down = true;
    };
    auto network = std::make_shared<NetworkDown>();
    env.seedMetaProxies(addresses(31, 10));
    const std::string apiHost = "127.0.0.1:" + std::to_string(FacadeEnvironment::closedPort());
    // configure() would build the facade with its default reachability, so the same setup is
    // repeated here with the test's own.
    facade = std::make_unique<API>(Clock::system(), network);
    facade->configure(
        ApiVersion::v1, kFacadeConsumerKey, kFacadeConsumerSecret, 1, "0F3C2B1A-0000-4000-8000-00000000ABCD",
        kTokenService, FilterIds{},
        ApiUrl(std::make_shared<ApiV1Info>(apiHost), std::make_shared<DIPApiInfo>(apiHost, "x")));

    // Eleven calls, one for each place in the rotation (the API host and ten proxies). If a failed
    // call moved on by even one place, the host check below would notice.
    for (int i = 0; i < 11; ++i) {
        const auto result = status();
        EXPECT_TRUE(isResponseError(result->error(), ResponseError::Kind::notReachable));
    }
    EXPECT_FALSE(facade->isUsingMetaProxy()) << "no network: nothing was tried";
    EXPECT_EQ(facade->apiHost(), apiHost);

    network->down = false;
    // The limit takes effect at once: the very next call is turned away with rateLimited, although
    // no status request has gone out yet.
    facade->setRateLimit(Endpoint::status, 120);
    const auto limited = status();
    EXPECT_TRUE(isResponseError(limited->error(), ResponseError::Kind::rateLimited));
    EXPECT_FALSE(facade->isUsingMetaProxy()) << "a blocked endpoint sends nothing either";

    // Zero lifts the limit, so this call is really sent and is refused by the API host and then by
    // each proxy up to .40.
    facade->setRateLimit(Endpoint::status, 0);
    const auto refused = status();
    EXPECT_TRUE(isResponseError(refused->error(), ResponseError::Kind::notReachable));
    EXPECT_EQ(facade->apiHost(), "127.0.0.40") << "sent and refused: the whole rotation is tried";
}

TEST_F(StatusFallOverTest, ASecondCallWhileOneRunsFailsAtOnce) {
    env.seedMetaProxies(addresses(31, 2));
    configure();
    // Both callbacks write here by reference, so the first call has to finish before the test
    // returns.
    std::optional<Result<Status>> first, second;
    facade->getStatus([&](Result<Status> r) { first = std::move(r); });
    facade->getStatus([&](Result<Status> r) { second = std::move(r); });
    ASSERT_TRUE(second) << "completed on the caller's thread before getStatus returned";
    EXPECT_EQ(std::get<ResponseError>(second->error()),
              ResponseError::genericError("A status call already running."));
    EXPECT_FALSE(first) << "the request leaves from the main queue";
    ASSERT_TRUE(loop.runUntil([&] { return first.has_value(); }, 30s));
    // The rejected second call leaves the first one alone: it goes through its own rotation and
    // reports its own error.
    EXPECT_TRUE(isResponseError(first->error(), ResponseError::Kind::notReachable));
}

}  // namespace
}  // namespace hv::test
