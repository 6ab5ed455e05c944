// The HTTPS flag client against a local flag service, with completions on a thread of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analytics/ExperimentsBootstrap.h"
#include "analytics/HttpFlagClient.h"
#include "analytics/KeyChainExperimentsFactory.h"
#include "analytics/queue/CollectorFixture.h"
#include "platform/RunLoop.h"
#include "support/LogCapture.h"

namespace hv::analytics {
namespace {

using namespace std::chrono_literals;

// Drives the HTTPS flag client against a local test server and checks what readers see before,
// after and without an answer. The fixture builds a session that trusts the test root certificate
// and delivers its responses to the loop of a separate thread, and the library sends its flag
// requests through that session. A test registers a reply, starts the library or the bootstrap,
// then polls from its own thread until the result shows. State shared by the two threads therefore
// has to be atomic or guarded by the client itself.
FlagContext user(const std::string& key) {
    FlagContext context;
    context.key = key;
    return context;
}

// A run loop on a thread of its own: where the flag client's answers arrive. It lives until the process
// ends, because the published feature manager keeps its client, and so the session that posts here.
struct ClientThread {
    // Must stay above the thread: members are initialised in declaration order, and the thread
    // starts calling loop.run() as soon as it is constructed.
    RunLoop loop;
    std::thread thread{[this] { loop.run(); }};

    // Allocated once and never deleted, so no destructor runs at exit. Destroying a std::thread
    // that is still joinable would call std::terminate.
    static ClientThread& shared() {
        static auto* instance = new ClientThread;
        return *instance;
    }
};

// A fixed identifier, so the test can recognise it later as the context key in the request body.
struct ConstantSession final : SessionHandler {
    std::string retrieveInstallationId() override { return "INSTALL-1"; }
};

class HttpFlagClientTest : public ::testing::Test {
  protected:
    // The collector member is already constructed here, which is what makes its root certificate
    // and server address available. Without the response queue, the completions would not be tied
    // to the client thread that the tests check for.
    HttpFlagClientTest() {
        HttpSessionConfiguration configuration;
        configuration.caBundlePath = c.pki.root().cert.string();
        configuration.responseQueue = &clientThread.loop;
        session = std::make_shared<HttpSession>(configuration);
        library = std::make_shared<HttpFlagClientLibrary>(c.server.url(""), session);
    }
    // Sets the reply for the flag request. A delay holds the answer back long enough for a test to
    // look at the defaults first.
    void answer(const std::string& flags, std::chrono::milliseconds delay = 0ms) {
        c.server.route("POST", "/sdk/evalx/context",
                       hv::test::Reply{200, {{"Content-Type", "application/json"}}, flags, delay});
    }

    // Members are destroyed in reverse order, so the fixture gives up its library and session
    // references before the collector and its server go away.
    test::Collector c;
    ClientThread& clientThread = ClientThread::shared();
    std::shared_ptr<HttpSession> session;
    std::shared_ptr<HttpFlagClientLibrary> library;
    hv::test::LogCapture log;
};

TEST_F(HttpFlagClientTest, BootstrapGetsTheThreeFlagsFromTheServiceOnTheClientsThread) {
    log.forbid(mobileKey(ExperimentionEnvironment::beta));
    // The 300 ms delay keeps the two checks of the defaults ahead of the answer.
    answer(R"({"macos_custom_leak_protection": {"value": true, "version": 3},
               "macos_custom_leak_protection_notifications": {"value": true},
               "macos_feedback_configuration": {"value": {"url": "https://support.example/f", "email": "a@b",
                                                          "csi": "code", "os": "linux"}}})",
           300ms);
    ExperimentsBootstrap bootstrap(
        library, [] { return ExperimentionEnvironment::beta; }, [] { return ExperimentationFacts{}; });
    ConstantSession installation;
    auto experiments = bootstrap.makeExperimentation(installation, api::User{});
    ASSERT_TRUE(experiments);
    EXPECT_FALSE(experiments->customLeakProtection().isOn) << "defaults before the first answer";
    EXPECT_FALSE(experiments->feedbackConfiguration());

    // Readers poll on this thread while the answer is written on the client's thread.
    ASSERT_TRUE(c.loop.runUntil([&] { return experiments->customLeakProtection().isOn; }, 5s));
    // This flag came in the same answer as the one just waited for, so no second wait is needed.
    EXPECT_TRUE(experiments->customLeakProtectionNotifications().isOn);
    ASSERT_TRUE(experiments->feedbackConfiguration());
    EXPECT_EQ(experiments->feedbackConfiguration()->payload.csi, "code");

    // at(0) throws when no request was recorded, which fails the test instead of reading past the
    // end.
    const auto request = c.server.requests().at(0);
    EXPECT_EQ(request.header("Authorization"), mobileKey(ExperimentionEnvironment::beta));
    const auto body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body.at("context").at("kind"), "user");
    EXPECT_EQ(body.at("context").at("key"), "INSTALL-1");
    EXPECT_TRUE(body.contains("environment"));
}

TEST_F(HttpFlagClientTest, KeepsTheLastAnswerAndGivesDefaultsForMissingOrMistypedFlags) {
    // One flag for each typed read below: a Boolean, a number, a string and an array.
    answer(R"({"b": {"value": true}, "n": {"value": 7}, "s": {"value": "x"}, "j": {"value": [1]}})");
    // Both are written on the client's thread and read on this one, hence the atomics.
    std::atomic<int> finished = 0;
    std::atomic<bool> onClientThread = false;
    library->start({"mob-key", false}, user("K"), [&] {
        // Stored before the counter goes up, so once the wait below sees finished == 1 this value
        // is visible too.
        onClientThread = clientThread.loop.isCurrent();
        ++finished;
    });
    auto client = library->instance();
    EXPECT_EQ(client->boolVariation("b", false), false) << "defaults until the flags are set";
    ASSERT_TRUE(c.loop.runUntil([&] { return finished == 1; }, 5s));
    EXPECT_TRUE(onClientThread);
    EXPECT_TRUE(client->boolVariation("b", false));
    EXPECT_EQ(client->intVariation("n", 0), 7);
    EXPECT_EQ(client->stringVariation("s", ""), "x");
    EXPECT_EQ(client->jsonVariation("j", nullptr), FlagValue({1}));
    // The flag "b" exists but holds a Boolean, so a string read gives the caller's default, just
    // as a missing flag does.
    EXPECT_EQ(client->stringVariation("b", "d"), "d") << "wrong type";
    EXPECT_EQ(client->intVariation("missing", 9), 9);
    // This start passed false as its second setting and the body has no environment, unlike the
    // bootstrap's request above.
    EXPECT_FALSE(nlohmann::json::parse(c.server.requests()[0].body).contains("environment"));

    // A failed answer keeps the last flags; identify still completes.
    c.server.route("POST", "/sdk/evalx/context", hv::test::Reply::text(503, "busy"));
    std::atomic<bool> identified = false;
    // Waiting for this completion makes sure the 503 has been handled before the old flag value is
    // read again.
    client->identify(user("K2"), [&] { identified = true; });
    ASSERT_TRUE(c.loop.runUntil([&] { return identified.load(); }, 5s));
    EXPECT_TRUE(client->boolVariation("b", false));
    EXPECT_EQ(finished, 1) << "the start-up callback runs once";
}

TEST_F(HttpFlagClientTest, TheMobileKeyIsNeverSentOverPlainHttp) {
    hv::test::HttpsTestServer plain;
    HttpFlagClientLibrary insecure(plain.url(""), session);
    bool finished = false;
    insecure.start({"mob-secret", true}, user("K"), [&] { finished = true; });
    // The wait is expected to run its full 300 ms: false means that no request reached the plain
    // server in that time.
    EXPECT_FALSE(c.loop.runUntil([&] { return !plain.requests().empty(); }, 300ms));
    EXPECT_FALSE(finished);
    EXPECT_FALSE(insecure.instance()->boolVariation("b", false));
}

}  // namespace
}  // namespace hv::analytics
