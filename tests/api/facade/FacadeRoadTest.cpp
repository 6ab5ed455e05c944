/*
 * Plays status, sign-in, caching, rate-limit, rebuild and sign-out flows through the API facade,
 * whose clock is virtual while the emulator answers over loopback. Tests start a call through a
 * wait helper, which turns the virtual loop until the completion has run, and then compare several
 * records of the same event: the facade's own state, the notifications in posted, the items in the
 * secret store and the emulator's request log. Cached data ages as the loop is advanced, so
 * intervals of days cost no real time. A test that changes the meta-proxy list calls makeFacade
 * again to bring it into use.
 */
#include <gmock/gmock.h>

#include <fstream>
#include <map>

#include "api/core/API.h"
#include "api/facade/FacadeFixture.h"
#include "platform/NotificationCenter.h"
#include "platform/http/HttpSession.h"
#include "support/LogCapture.h"
#include "support/VirtualRunLoop.h"

namespace hv::test {
namespace {

using namespace hv::api;
using namespace std::chrono_literals;

// The facade on virtual time against the service emulator on 127.0.0.1 (a named-host style API host with a
// port, so the default evaluation with the test root applies), with the notifications it posts recorded.
class FacadeRoadTest : public ::testing::Test {
  protected:
    // The emulator has to be up before makeFacade asks for its host and port. Observers come last
    // and look at the facade pointer when a notification arrives, so they stay correct after
    // makeFacade has put a new object there.
    void SetUp() override {
        env.seedMetaProxies({"127.0.0.31"});
        emulator::EmulatorOptions options;
        options.vpnSignInsPath = (env.dir / "vpn-sign-ins").string();
        emulator = env.startEmulator(env.pki.leaf("api", {{}, {"127.0.0.1"}}), "127.0.0.1", 0, options);
        ASSERT_TRUE(emulator);
        makeFacade();
        for (const char* name : {"UserChanged", "UserDidLogout", "RateLimited"}) {
            tokens.push_back(
                NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
                    posted.push_back(n.name);
                    if (n.name != "RateLimited") {
                        EXPECT_EQ(n.object, facade.get());
                    }
                }));
        }
    }
    // A facade on the stored meta-proxy list as it is now.
    void makeFacade() {
        // The old session is cancelled before its facade is replaced, so its pending requests
        // don't run on beside the new one. configure then points both the API and the dedicated-IP
        // host at the one emulator.
        if (facade && facade->sessionManager()) facade->sessionManager()->invalidateAndCancel();
        facade = std::make_unique<API>(vloop.clock());
        facade->configure(ApiVersion::v1, kFacadeConsumerKey, kFacadeConsumerSecret, 1,
                          "0F3C2B1A-0000-4000-8000-00000000ABCD", kTokenService, FilterIds{},
                          ApiUrl(std::make_shared<ApiV1Info>(emulator->hostAndPort()),
                                 std::make_shared<DIPApiInfo>(emulator->hostAndPort(), "x")));
    }
    void TearDown() override {
        if (facade && facade->sessionManager()) facade->sessionManager()->invalidateAndCancel();
        vloop.drain();
    }

    // T must be named by the caller, because it cannot be deduced from a lambda passed as
    // std::function. The completion fills a local by reference, so it has to arrive within the 15
    // s. On a timeout the EXPECT fails the test and unknownError is returned, so even the test
    // that wants unknownError can't pass by timing out.
    template <class T>
    Result<T> wait(const std::function<void(CallCompletion<T>)>& start) {
        std::optional<Result<T>> result;
        start([&](Result<T> r) { result = std::move(r); });
        EXPECT_TRUE(vloop.runUntil([&] { return result.has_value(); }, 15s));
        return result ? std::move(*result) : Result<T>(ResponseError::unknownError());
    }
    VoidResult waitVoid(const std::function<void(std::function<void(VoidResult)>)>& start) {
        std::optional<VoidResult> result;
        start([&](VoidResult r) { result = std::move(r); });
        EXPECT_TRUE(vloop.runUntil([&] { return result.has_value(); }, 15s));
        return result ? std::move(*result) : VoidResult(ResponseError::unknownError());
    }
    // Counts by exact method and path. Logged paths start with "/hv/", while script() and
    // rateLimit() take them without it: "status" is logged as "/hv/status".
    size_t requestsTo(const std::string& method, const std::string& path) const {
        size_t n = 0;
        for (const auto& r : emulator->requests()) n += r.method == method && r.path == path;
        return n;
    }
    Result<User> signIn(const std::string& user, const std::string& password) {
        return wait<User>([&](auto done) { facade->login(user, password, false, done); });
    }

    ScopedEnv locale{"LC_ALL", "C"};
    FacadeEnvironment env;
    VirtualRunLoop vloop;
    std::unique_ptr<emulator::ServiceEmulator> emulator;
    std::unique_ptr<API> facade;
    std::vector<NotificationCenter::Token> tokens;
    std::vector<std::string> posted;
};

TEST_F(FacadeRoadTest, ConfigureStatusSignInCachedUserSignOut) {
    const auto status = wait<Status>([&](auto done) { facade->getStatus(done); });
    ASSERT_TRUE(status.ok()) << describe(status.error());
    ASSERT_TRUE(facade->status());
    EXPECT_FALSE(facade->isUsingMetaProxy());

    // The service reports a wrong password as notFound, not as unauthorized. The single
    // UserChanged expected after the next sign-in also shows that this attempt posted nothing.
    const auto wrong = signIn("demo@halvane.test", "wrong-password");
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(isResponseError(wrong.error(), ResponseError::Kind::notFound)) << describe(wrong.error());

    const auto user = signIn("demo@halvane.test", "demo-password");
    ASSERT_TRUE(user.ok()) << describe(user.error());
    EXPECT_THAT(posted, ::testing::ElementsAre("UserChanged"));
    const auto item = env.secrets->list(kTokenService);
    ASSERT_EQ(item.items.size(), 1u);
    EXPECT_EQ(item.items[0].account, facade->token());
    EXPECT_EQ(item.items[0].secret, facade->oauthToken()->secret);
    EXPECT_EQ(item.items[0].comment, "requires user interaction");

    // Cache boundary with the emulator's interval of 1200 s: at 1199 s the stored user is returned
    // without a request, one second later the age equals the interval and counts as stale. The
    // read at 1199 s doesn't restart the age, otherwise the second read would be a cache hit too.
    const size_t fetches = requestsTo("GET", "/hv/users/me");
    vloop.advance(1199s);
    EXPECT_TRUE(wait<User>([&](auto done) { facade->getCurrentUser(false, done); }).ok());
    EXPECT_EQ(requestsTo("GET", "/hv/users/me"), fetches)
        << "younger than the status interval: from the cache";
    EXPECT_THAT(posted, ::testing::ElementsAre("UserChanged"));
    vloop.advance(1s);
    EXPECT_TRUE(wait<User>([&](auto done) { facade->getCurrentUser(false, done); }).ok());
    EXPECT_EQ(requestsTo("GET", "/hv/users/me"), fetches + 1) << "1200 s old: fetched anew";
    EXPECT_THAT(posted, ::testing::ElementsAre("UserChanged", "UserChanged"));

    const std::string token = facade->token();
    posted.clear();
    EXPECT_TRUE(waitVoid([&](auto done) { facade->logout(done); }).ok());
    EXPECT_THAT(posted, ::testing::ElementsAre("UserChanged", "UserDidLogout"));
    EXPECT_FALSE(facade->user());
    EXPECT_EQ(facade->token(), "");
    EXPECT_EQ(requestsTo("DELETE", "/hv/users/me/access_tokens/" + token), 1u);
    // Sign-out leaves one item in the store, with "test" as account and secret, in place of the
    // pair.
    const auto marker = env.secrets->list(kTokenService);
    ASSERT_EQ(marker.items.size(), 1u);
    EXPECT_EQ(marker.items[0].account, "test");
    EXPECT_EQ(marker.items[0].secret, "test");

    // A second sign-out fails, but it still posts both notifications in the same order; listeners
    // can get them with no user signed in.
    posted.clear();
    const auto notSignedIn = waitVoid([&](auto done) { facade->logout(done); });
    EXPECT_EQ(std::get<DecodingError>(notSignedIn.error()).description, "Not logged in Error.");
    EXPECT_THAT(posted, ::testing::ElementsAre("UserChanged", "UserDidLogout"));
}

std::string statusBody(const std::string& interval) {
    return R"({"consumer_configuration":{"macos_settings":{"captiveEndpoints":[]}},)"
           R"("location":{"city":"Berlin","countrycode":"DE","countryname":"Germany","ip":"203.0.113.7",)"
           R"("latitude":52.52,"longitude":13.405},"realip":"203.0.113.7",)"
           R"("required_client_versions":{"mac_8":"1.0.0"},"status_update_interval":)" +
           interval + "}";
}

// An interval far beyond any timer's reach keeps the user cached for the longest period a timer holds; its
// conversion had been undefined and, as compiled here, made the user stale at once.
TEST_F(FacadeRoadTest, AnEndlessStatusIntervalKeepsTheUserForTheLongestPeriod) {
    // Twice: the answer's country differs from the one the backend started with, which asks once more.
    emulator->script("GET", "status", {200, {}, statusBody("1e300")}, 2);
    const auto status = wait<Status>([&](auto done) { facade->getStatus(done); });
    ASSERT_TRUE(status.ok()) << describe(status.error());
    EXPECT_EQ(status.value().statusUpdateInterval, 1e300);
    ASSERT_TRUE(signIn("demo@halvane.test", "demo-password").ok());
    const size_t fetches = requestsTo("GET", "/hv/users/me");
    // The cap lies between these two steps: after 24 days the user still comes from the cache,
    // after 25 it is fetched, although the interval of 1e300 s is far from over.
    vloop.advance(std::chrono::hours(24 * 24));
    EXPECT_TRUE(wait<User>([&](auto done) { facade->getCurrentUser(false, done); }).ok());
    EXPECT_EQ(requestsTo("GET", "/hv/users/me"), fetches) << "24 days old: from the cache";
    vloop.advance(std::chrono::hours(24));
    EXPECT_TRUE(wait<User>([&](auto done) { facade->getCurrentUser(false, done); }).ok());
    EXPECT_EQ(requestsTo("GET", "/hv/users/me"), fetches + 1) << "25 days old: fetched anew";
}

// A 200 answer to the sign-in that holds no token pair fails it as "no OAuth token" and leaves the keychain
// as it was.
TEST_F(FacadeRoadTest, ASignInAnswerWithoutATokenPairWritesNothing) {
    const auto before = env.secrets->list(kTokenService).items.size();
    // Half a pair, JSON without one, and no JSON at all: each must end as noOauthToken before
    // anything is stored or posted.
    for (const char* body : {R"({"oauth_token":"t"})", R"({"result":"ok"})", "<html>welcome</html>"}) {
        SCOPED_TRACE(body);
        emulator->script("POST", "oauth/access_token", {200, {}, body});
        const auto result = signIn("demo@halvane.test", "demo-password");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), ApiError(LoginError::noOauthToken));
        EXPECT_EQ(env.secrets->list(kTokenService).items.size(), before);
        EXPECT_EQ(facade->token(), "");
        EXPECT_THAT(posted, ::testing::IsEmpty());
    }
}

// A 200 status answer that is no status, with no meta proxy left to try, ends as the unknown error.
TEST_F(FacadeRoadTest, AStatusAnswerThatIsNoStatusWithNoProxyLeftIsAnUnknownError) {
    // A country with an empty server list leaves no proxy to fall back to. The facade is rebuilt
    // because the one from SetUp was configured with the earlier list.
    env.seedMetaProxies({});
    makeFacade();
    emulator->script("GET", "status", {200, {}, R"({"realip":"203.0.113.7"})"});
    LogCapture capture;
    const auto status = wait<Status>([&](auto done) { facade->getStatus(done); });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), ApiError(ResponseError::unknownError())) << describe(status.error());
    EXPECT_EQ(requestsTo("GET", "/hv/status"), 1u);
    EXPECT_FALSE(facade->status());

    // Lines written through the files' helpers carry their callers' places: the status handler's own
    // function, and the request layer's two lines each their own line.
    std::map<std::string, LogCapture::Record> first;
    for (const auto& record : capture.records()) {
        for (const char* start : {"StatusCall: failed.", "statuscode: ", "$ curl"})
            if (record.message.starts_with(start)) first.try_emplace(start, record);
    }
    // Has to be an ASSERT: the lookups below use operator[], which would insert an empty record
    // for a missing line and hide the cause.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_THAT(first["StatusCall: failed."].function, ::testing::HasSubstr("ApiVersion1::handleStatus("));
    EXPECT_THAT(first["statuscode: "].file, ::testing::EndsWith("RequestPipeline.cpp"));
    EXPECT_THAT(first["$ curl"].file, ::testing::EndsWith("RequestPipeline.cpp"));
    EXPECT_NE(first["statuscode: "].line, first["$ curl"].line);
}

// The run's VPN server signs IKEv2 in with the pair the keychain holds (token as user, its secret as
// password): the emulator publishes exactly the pairs it has handed out, and drops one at sign-out.
TEST_F(FacadeRoadTest, TheVpnServerLearnsTheSignInTheKeychainHolds) {
    // Reads the file anew at each call, so the test sees every stage. One line per pair, "token
    // secret", then "end"; with no pair just "end" remains.
    const auto published = [&] {
        std::ifstream in(env.dir / "vpn-sign-ins");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(published(), "end\n");
    ASSERT_TRUE(signIn("demo@halvane.test", "demo-password").ok());
    const auto item = env.secrets->list(kTokenService);
    ASSERT_EQ(item.items.size(), 1u);
    EXPECT_EQ(published(), item.items[0].account + " " + item.items[0].secret + "\nend\n");
    EXPECT_TRUE(waitVoid([&](auto done) { facade->logout(done); }).ok());
    EXPECT_EQ(published(), "end\n");
}

TEST_F(FacadeRoadTest, AStoredPairTheServiceRefusesSignsTheUserOut) {
    // This login overload takes a stored token and its secret instead of a user name and password.
    // When the service refuses it, UserDidLogout comes before UserChanged, the reverse of an
    // explicit sign-out.
    const auto user =
        wait<User>([&](auto done) { facade->login(std::string("tok-unknown"), std::string("sec"), done); });
    ASSERT_FALSE(user.ok());
    EXPECT_TRUE(isResponseError(user.error(), ResponseError::Kind::unauthorized));
    EXPECT_THAT(posted, ::testing::ElementsAre("UserDidLogout", "UserChanged"));
    EXPECT_FALSE(facade->oauthToken());
    EXPECT_TRUE(env.secrets->list(kTokenService).items.empty()) << "the stored-pair sign-in writes nothing";
}

TEST_F(FacadeRoadTest, ASignInWhileTheEndpointIsBlockedNeverInstallsAStoredPair) {
    ASSERT_TRUE(signIn("demo@halvane.test", "demo-password").ok());
    const auto pair = facade->oauthToken();
    emulator->rateLimit("oauth/access_token", 120);
    // Two refusals with the same error: this one comes from the service and starts the block, the
    // later one is made locally, as the unchanged request count shows. The later one uses other
    // credentials, so the block holds for the endpoint and not for one account.
    const auto limited = signIn("demo@halvane.test", "demo-password");
    EXPECT_TRUE(isResponseError(limited.error(), ResponseError::Kind::rateLimited));
    EXPECT_THAT(posted, ::testing::ElementsAre("UserChanged", "RateLimited"));
    ASSERT_TRUE(facade->rateLimit(Endpoint::oauthAccessToken));

    const size_t sent = requestsTo("POST", "/hv/oauth/access_token");
    const auto blocked = signIn("someone@else.test", "wrong");
    EXPECT_TRUE(isResponseError(blocked.error(), ResponseError::Kind::rateLimited));
    EXPECT_EQ(requestsTo("POST", "/hv/oauth/access_token"), sent) << "nothing is sent while blocked";
    EXPECT_EQ(facade->oauthToken()->token, pair->token)
        << "the earlier pair stays, nothing else is installed";
    EXPECT_EQ(env.secrets->list(kTokenService).items.at(0).account, pair->token);
}

// A rebuild drops the backend while its answers are still on the way; each call still completes once.
TEST_F(FacadeRoadTest, CallsInFlightAcrossABackendRebuildCompleteOnce) {
    ASSERT_TRUE(signIn("demo@halvane.test", "demo-password").ok());
    // Each answer is held back 300 ms, long enough for the facade to be rebuilt while the requests
    // are open. The empty object need not decode: this test counts completions and ignores their
    // outcome.
    const emulator::ScriptedAnswer slow{200, {}, "{}", 300ms};
    for (const char* path : {"servers", "users/me", "users/me/access_tokens", "users", "users/me/authtoken"})
        emulator->script("", path, slow, 2);

    std::map<std::string, int> completions;
    // Accepts arguments of any type, so one helper fits all six completion signatures. It holds
    // completions by reference, so the map must outlive the calls.
    auto count = [&](const char* name) { return [&completions, name](auto&&...) { ++completions[name]; }; };
    for (int round = 0; round < 2; ++round) {
        facade->getCountries(ServerProfile::general, APIProtocol::ikev2, std::nullopt, std::nullopt,
                             count("countries"));
        facade->getCurrentUser(true, count("user"));
        facade->getDevices(count("devices"));
        facade->createUser("new@halvane.test", "pw", count("create"));
        facade->updateUser(UserField::email, "other@halvane.test", std::nullopt, count("update"));
        facade->getAuthToken(count("web token"));
        // The first round's answers find a freshly rebuilt backend, the second's one rebuilt mid-flight.
        if (round == 0) {
            facade->setVersion(ApiVersion::v1);
        } else {
            facade->setApiUrl(*facade->apiUrl());
        }
    }
    auto total = [&] {
        int n = 0;
        for (const auto& entry : completions) n += entry.second;
        return n;
    };
    // Six calls in two rounds make 12. The extra 500 ms leave time for a completion that runs
    // twice, and the check per name is needed since one doubled and one lost call would also add
    // up to 12.
    EXPECT_TRUE(vloop.runUntil([&] { return total() == 12; }, 10s));
    vloop.runUntil([] { return false; }, 500ms);
    EXPECT_EQ(completions.size(), 6u);
    for (const auto& [name, times] : completions) EXPECT_EQ(times, 2) << name;
}

TEST_F(FacadeRoadTest, PasswordChangeSendsTheOldPassword) {
    ASSERT_TRUE(signIn("demo@halvane.test", "demo-password").ok());
    EXPECT_FALSE(
        waitVoid([&](auto done) { facade->updateUser(UserField::password, "new-pw", "wrong", done); }).ok());
    EXPECT_TRUE(waitVoid([&](auto done) {
                    facade->updateUser(UserField::password, "new-pw", "demo-password", done);
                }).ok());
    // Kept in a local because last refers into it. The PUT has to be the newest request, so a
    // fetch added after a password change would break this check.
    const auto requests = emulator->requests();
    const auto& last = requests.back();
    EXPECT_EQ(last.method, "PUT");
    const auto body = nlohmann::json::parse(last.body);
    EXPECT_EQ(body["old_password"], "demo-password");
    EXPECT_EQ(body["new_password"], "new-pw");
}

}  // namespace
}  // namespace hv::test
