/*
 * Sends calls through the request pipeline to the emulator and checks what their handlers receive:
 * the mapping of HTTP statuses to errors, rate limiting with stored answers, the timeout, an
 * unreachable network, a session replaced while requests are running, and a token unfit for a
 * header. A last test checks that the log shows the requests without their secrets. A probe call
 * copies each result into an Answer owned by the test, which either pumps the loop until calls
 * rises or checks at once that the failure came inside send.
 */
#include <gmock/gmock.h>
#include <sched.h>

#include <fcntl.h>
#include <unistd.h>

#include "api/core/ApiNotification.h"
#include "api/model/calls/AccountCalls.h"
#include "api/transport/EmulatorFixture.h"
#include "platform/NotificationCenter.h"
#include "support/LogCapture.h"
#include "support/Netns.h"

namespace hv::test {
namespace {

using namespace hv::api;
using namespace std::chrono_literals;

// A GET of "status" that hands the raw answer triple to the test.
struct Answer {
    std::optional<std::string> body;
    // Tells "no answer yet" from the 0 that a request gets when the server was not reachable.
    int status = -1;
    std::optional<ApiError> error;
    std::thread::id thread;
    int calls = 0;
};

// Holds a reference to the test's Answer, so that Answer has to stay in place until the call has
// completed.
class ProbeCall final : public ApiCallV1 {
  public:
    ProbeCall(std::string baseUrl, Answer& answer, Endpoint endpoint = Endpoint::status,
              Parameters extra = {})
        : ApiCallV1(1, std::move(baseUrl)), answer_(answer), endpoint_(endpoint), extra_(std::move(extra)) {}
    HttpMethod method() const override { return HttpMethod::get; }
    Endpoint endpoint() const override { return endpoint_; }
    // A test that needs the same URL twice passes a fixed rid here, since the stored answers are
    // found by URL.
    Parameters parameters() const override { return withDefaults(extra_); }
    ParameterEncoding encoding() const override { return ParameterEncoding::url; }
    void handleResponse(const std::optional<std::string>& data, int statusCode,
                        const std::optional<ApiError>& error) override {
        answer_.body = data, answer_.status = statusCode, answer_.error = error;
        answer_.thread = std::this_thread::get_id();
        // Counted rather than flagged, so that a second completion of the same call is noticed.
        ++answer_.calls;
    }

  private:
    Answer& answer_;
    Endpoint endpoint_;
    Parameters extra_;
};

class RequestPipelineTest : public EmulatorFixture {
  protected:
    Answer get(Parameters extra = {}) {
        Answer answer;
        pipeline->send(std::make_shared<ProbeCall>(baseUrl(), answer, Endpoint::status, std::move(extra)));
        EXPECT_TRUE(runUntil([&] { return answer.calls > 0; }));
        return answer;
    }
};

// The activation text is matched anywhere in a 400 body but with its case: the upper-case text
// inside "ERR: ... (5)" gives its own error, the lower-case one a plain badRequest. For other
// failures the body becomes the error text if it is valid UTF-8.
TEST_F(RequestPipelineTest, StatusMappingTable) {
    using K = ResponseError::Kind;
    struct Row {
        const char* name;
        int status;
        std::string body;
        // Differs from the sent status in one row: a 404 with an empty body is reported as 0 and
        // notReachable, as if no server had answered.
        int expectedStatus;
        std::optional<ResponseError> error;  // none: the body is passed on
    } rows[] = {
        {"200 passes the body", 200, R"({"a":1})", 200, std::nullopt},
        {"204 with an empty body is a body", 204, "", 204, std::nullopt},
        {"400 with the activation text inside", 400, "ERR: MAXIMUM ACTIVATIONS REACHED (5)", 400,
         ResponseError::maximumActivationsReached()},
        {"400 with the text in lower case", 400, "maximum activations reached", 400,
         ResponseError::badRequest()},
        {"401", 401, "{}", 401, ResponseError::unauthorized()},
        {"402", 402, "{}", 402, ResponseError::paymentRequired()},
        {"403", 403, "{}", 403, ResponseError::forbidden()},
        {"404 with a JSON body", 404, R"({"error":"x"})", 404, ResponseError::notFound()},
        {"404 with an empty body", 404, "", 0, ResponseError::notReachable()},
        {"500 with text", 500, "backend down", 500, ResponseError::genericError("backend down")},
        {"500 with bytes that are not UTF-8", 500, "\xff\xfe\x80", 500, ResponseError::unknownError()},
        {"302 is not followed", 302, "moved", 302, ResponseError::genericError("moved")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        emulator->script("GET", "status", {row.status, {}, row.body, {}});
        const Answer answer = get();
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.thread, std::this_thread::get_id());
        EXPECT_EQ(answer.status, row.expectedStatus);
        if (row.error) {
            EXPECT_FALSE(answer.body);
            ASSERT_TRUE(answer.error);
            EXPECT_EQ(*answer.error, ApiError(*row.error));
        } else {
            EXPECT_FALSE(answer.error);
            // For the 204 row this compares with an empty string, which an absent body would not
            // equal.
            EXPECT_EQ(answer.body, row.body);
        }
    }
    (void)K::notReachable;
}

TEST_F(RequestPipelineTest, TooManyRequestsBlocksTheEndpointAndPostsRateLimited) {
    std::vector<Endpoint> posted;
    auto token = NotificationCenter::defaultCenter().addObserver("RateLimited", [&](const Notification& n) {
        // The notification carries a plain pointer to the endpoint, so the value is copied while
        // the observer runs.
        posted.push_back(*static_cast<const Endpoint*>(n.object));
    });
    pipeline->setOAuthToken(OAuthToken::make("tok-a", "sec-a"));
    // This answer, for rid 1 and tok-a, is the one the first row below expects back while the
    // endpoint is blocked.
    const Answer first = get({{"rid", std::string("1")}});
    ASSERT_FALSE(first.error);

    emulator->rateLimit("status", 120);
    const Answer limited = get({{"rid", std::string("2")}});
    ASSERT_TRUE(limited.error);
    EXPECT_TRUE(isResponseError(*limited.error, ResponseError::Kind::rateLimited));
    EXPECT_EQ(limited.status, 429);
    EXPECT_THAT(posted, ::testing::ElementsAre(Endpoint::status));
    const auto blockedUntil = pipeline->rateLimits().get(Endpoint::status);
    ASSERT_TRUE(blockedUntil);
    // The block should end 120 s from now; the 5 s margin allows for the time already spent.
    EXPECT_NEAR(std::chrono::duration<double>(*blockedUntil - std::chrono::system_clock::now()).count(), 120,
                5);

    emulator->clearRequests();
    struct Row {
        const char* name;
        std::string rid;
        std::optional<std::string> token;
        bool fromCache;
    } rows[] = {
        {"a URL answered before: the stored answer", "1", "tok-a", true},
        {"another URL: rateLimited", "3", "tok-a", false},
        {"the same URL for another account: rateLimited", "1", "tok-b", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row gets its stored answer although the secret is now sec-b instead of sec-a:
        // the token, not the secret, tells the accounts apart.
        pipeline->setOAuthToken(OAuthToken::make(*row.token, "sec-b"));
        Answer answer;
        pipeline->send(
            std::make_shared<ProbeCall>(baseUrl(), answer, Endpoint::status, Parameters{{"rid", row.rid}}));
        ASSERT_EQ(answer.calls, 1);  // at once, on the caller's thread
        if (row.fromCache) {
            EXPECT_EQ(answer.body, first.body);
            EXPECT_EQ(answer.status, 200);
        } else {
            EXPECT_EQ(answer.status, 429);
            EXPECT_TRUE(answer.error && isResponseError(*answer.error, ResponseError::Kind::rateLimited));
        }
    }

    // A sign-in, a sign-out or an account change is never answered from memory.
    emulator->rateLimit("users/me", 60);
    pipeline->setOAuthToken(OAuthToken::make("tok-a", "sec-a"));
    get();  // status is still blocked; users/me now gets its 429 through an update
    // The first update reaches the server and brings back the 429 that blocks users/me; the second
    // one below then meets that block.
    bool updated = false;
    pipeline->sendUpdateUser(
        std::make_shared<UpdateUserCallV1>(UserField::email, "x@y.z", std::nullopt, 1, baseUrl()),
        [&](VoidResult r) {
            EXPECT_FALSE(r.ok());
            updated = true;
        });
    ASSERT_TRUE(runUntil([&] { return updated; }));
    // Taken after the first update, so any request sent by the second would raise the number.
    const size_t sent = emulator->requests().size();
    bool again = false;
    pipeline->sendUpdateUser(
        std::make_shared<UpdateUserCallV1>(UserField::email, "x@y.z", std::nullopt, 1, baseUrl()),
        [&](VoidResult r) {
            again = !r.ok() && isResponseError(r.error(), ResponseError::Kind::rateLimited);
        });
    // Checked without pumping the loop, so the refusal has to come inside sendUpdateUser.
    EXPECT_TRUE(again);
    EXPECT_EQ(emulator->requests().size(), sent);
}

TEST_F(RequestPipelineTest, RealTimeoutServerAnsweringAfter6sGivesNotReachableAfter5s) {
    emulator->script("GET", "status", {200, {}, "{}", 6000ms});
    const auto start = std::chrono::steady_clock::now();
    Answer answer;
    pipeline->send(std::make_shared<ProbeCall>(baseUrl(), answer));
    // The 10 s limit lies above both the 5 s timeout and the 6 s answer, so a timeout that fails
    // to fire shows up in the measured time. The accepted range of 4.5 to 5.5 s excludes the
    // server's answer.
    ASSERT_TRUE(runUntil([&] { return answer.calls > 0; }, 10s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ figure ] 6 s server answered notReachable after " << seconds << " s\n";
    EXPECT_NEAR(seconds, 5.0, 0.5);
    EXPECT_EQ(answer.status, 0);
    EXPECT_TRUE(answer.error && isResponseError(*answer.error, ResponseError::Kind::notReachable));
}

TEST_F(RequestPipelineTest, EmptyNetworkNamespaceFailsAtOnceAndSendsNothing) {
    HV_REQUIRE_ROOT();
    NetnsFixture namespaces;
    const std::string ns = namespaces.addNamespace("empty");
    Answer answer;
    double millis = -1;
    std::thread::id caller;
    // setns moves just the calling thread into the namespace, so a thread of its own keeps the
    // test thread, which runs the loop, in the original network. A failed ASSERT leaves only this
    // lambda; calls then stays 0 and the checks after the join fail.
    std::thread inside([&] {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        caller = std::this_thread::get_id();
        const auto start = std::chrono::steady_clock::now();
        pipeline->send(std::make_shared<ProbeCall>(baseUrl(), answer));
        millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    });
    inside.join();
    std::cout << "[ figure ] empty namespace: failed after " << millis << " ms\n";
    // The loop has not been pumped since the send, so this one call must have been made inside
    // send, on the sending thread.
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.thread, caller);
    EXPECT_LT(millis, 50);
    EXPECT_TRUE(answer.error && isResponseError(*answer.error, ResponseError::Kind::notReachable));
    loop.runFor(300ms);
    EXPECT_TRUE(emulator->requests().empty());
}

TEST_F(RequestPipelineTest, SessionRebuiltMidFlightCompletesEveryRequestOnce) {
    emulator->script("GET", "status", {200, {}, "{}", 1500ms}, 0);
    // Sized before sending because the probes refer to its elements; growing it later would move
    // them.
    std::vector<Answer> answers(4);
    for (auto& a : answers) pipeline->send(std::make_shared<ProbeCall>(baseUrl(), a));
    // All four requests must have reached the emulator before the session is replaced, and the
    // 1500 ms delay keeps them unanswered until then.
    ASSERT_TRUE(runUntil([&] { return emulator->requests().size() == 4; }));
    pipeline->setSession(newSession());
    ASSERT_TRUE(runUntil(
        [&] { return std::all_of(answers.begin(), answers.end(), [](auto& a) { return a.calls; }); }));
    // Outlasts the delayed answers, so one that still got through from the old session would be
    // counted as a second call.
    loop.runFor(2s);
    for (const auto& a : answers) {
        EXPECT_EQ(a.calls, 1);
        EXPECT_TRUE(a.error && isResponseError(*a.error, ResponseError::Kind::notReachable));
    }
    // Removes the delayed answer so that the request over the new session gets the emulator's
    // ordinary one.
    emulator->clearScripts();
    EXPECT_FALSE(get().error);  // the new session works
}

TEST_F(RequestPipelineTest, UnsafeTokenIsNeverWrittenIntoAHeader) {
    // The CR LF would end the header line and turn the rest of the token into a header of its own.
    pipeline->setOAuthToken(OAuthToken::make("tok\r\nX-Evil: 1", "unsafe-token-secret"));
    Answer answer;
    pipeline->send(std::make_shared<ProbeCall>(baseUrl(), answer));
    // The call fails inside send with a LoginError; the loop is run afterwards only to give a
    // wrongly sent request time to show up.
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.error && std::holds_alternative<LoginError>(*answer.error));
    loop.runFor(200ms);
    EXPECT_TRUE(emulator->requests().empty());
}

TEST_F(RequestPipelineTest, RealRenderingsReachTheLogWithoutSecrets) {
    // Has to exist before the sign-in, whose body carries the password. The token and its secret
    // can be forbidden only once the sign-in has returned them.
    LogCapture capture;
    const std::string password = "demo-password";
    capture.forbid(password);
    capture.forbid(kConsumerSecret);

    // Sign-in body, then the user answer and the sign-out URL of the account it returned.
    const std::optional<OAuthToken> token = signIn(password);
    ASSERT_TRUE(token);
    capture.forbid(token->token);
    capture.forbid(token->secret);
    pipeline->setOAuthToken(token);

    bool gotUser = false;
    pipeline->send(std::make_shared<UserCallV1>(1, baseUrl(), [&](Result<User> r) { gotUser = r.ok(); }));
    ASSERT_TRUE(runUntil([&] { return gotUser; }));
    ASSERT_TRUE(signOut(token->token));

    // These lines prove that the requests were logged at all; without them an empty log would
    // pass. The sign-out path normally ends in the access token, so finding its beginning shows
    // that the line with the forbidden value was written.
    EXPECT_TRUE(capture.contains("curl -v"));
    EXPECT_TRUE(capture.contains("statuscode: 200"));
    EXPECT_TRUE(capture.contains("users/me/access_tokens/"));
    EXPECT_TRUE(capture.contains("demo@halvane.test") ==
                false);  // the user name in the sign-in body is masked
}

}  // namespace
}  // namespace hv::test
