// The feature manager over a scripted flag client: mappers, builder failures, context switches, the facade
// and the experiments bootstrap with a start-up callback from another thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "analytics/BridgedFeatureManager.h"
#include "analytics/ExperimentsBootstrap.h"
#include "analytics/KeyChainExperimentsFactory.h"
#include "analytics/queue/FakeFlagLibrary.h"

namespace hv::analytics {
namespace {

using test::FakeFlagLibrary;

// Hands out a constant installation id and counts the requests, so a test can see how often the
// bootstrap asks for it.
struct FixedSession final : SessionHandler {
    std::string retrieveInstallationId() override {
        ++calls;
        return "INSTALL-1";
    }
    int calls = 0;
};

// For tests that need a working manager. If the build returns an error, std::get throws and the
// test fails here, so tests of failures call the builder directly.
std::shared_ptr<FeatureManager> buildManager(FakeFlagLibrary& library,
                                             const GenericDictionary& properties = {}) {
    auto built = FeatureManagerBuilder::build(library, "mob-key", "INSTALL-1", properties, {});
    return std::get<std::shared_ptr<FeatureManager>>(built);
}

TEST(FeatureMappersTest, DictionaryRoundTripAndAttributeRule) {
    // One entry per kind of value, with a list and a map to show that the conversion also reaches
    // nested values. "single" holds a float, which is a kind of its own beside double.
    const GenericDictionary input = {{"text", "a"},
                                     {"flag", true},
                                     {"integer", 3},
                                     {"double", 2.5},
                                     {"single", 1.5f},
                                     {"other", GenericValue{}},
                                     {"list", GenericValue::Array{1, "b"}},
                                     {"map", GenericDictionary{{"x", 1}}}};
    DictionaryMapper mapper;
    const auto back = std::get<GenericDictionary>(mapper.fromFlagValue(mapper.toFlagValue(input)).value);
    // No entry is lost: a value that cannot be represented keeps its key and becomes an empty
    // text. The 1 inside the list and the 1 inside the map both return as 1.0.
    const GenericDictionary expected = {{"text", "a"},
                                        {"flag", true},
                                        {"integer", 3.0},
                                        {"double", 2.5},
                                        {"single", ""},
                                        {"other", ""},
                                        {"list", GenericValue::Array{1.0, "b"}},
                                        {"map", GenericDictionary{{"x", 1.0}}}};
    EXPECT_EQ(back, expected) << "integers come back as doubles, floats and others as empty text";

    // Context attributes follow a different rule from the dictionary mapper: 1.5f is kept as 1.5
    // here but becomes an empty text there, and lists and maps become null instead of being
    // converted.
    EXPECT_EQ(attributeValue(GenericValue(1.5f)), FlagValue(1.5)) << "attributes widen floats";
    EXPECT_EQ(attributeValue(GenericValue(7)), FlagValue(7.0));
    EXPECT_TRUE(attributeValue(GenericValue(GenericValue::Array{1})).is_null());
    EXPECT_TRUE(attributeValue(GenericValue(GenericDictionary{})).is_null());
}

TEST(FeatureMappersTest, TrackInformationEqualityAndMapping) {
    const double nan = std::nan("");
    // Equality of numbers follows floating-point rules, so NaN differs even from itself, while two
    // nulls are equal.
    EXPECT_NE(TrackInformation{nan}, TrackInformation{nan});
    EXPECT_EQ(TrackInformation{nullptr}, TrackInformation{nullptr});
    const TrackInformation list{TrackInformation::Array{{1.0}, {std::string("a")}}};
    EXPECT_EQ(list, (TrackInformation{TrackInformation::Array{{1.0}, {std::string("a")}}}));
    // Values of different kinds are unequal even where C++ would convert them: true and 1.0 do not
    // match.
    EXPECT_NE(TrackInformation{true}, TrackInformation{1.0});

    // A list inside an object forces both mappers to recurse. The value passes through two steps:
    // the outer type is mapped to TrackInformation first, and that is mapped to the flag client's
    // own value type.
    const OrvoTrackInformation orvo{
        OrvoTrackInformation::Object{{"n", {2.0}}, {"l", {OrvoTrackInformation::Array{{false}}}}}};
    const auto inner = OrvoTrackInformationMapper().map(orvo);
    EXPECT_EQ(inner, (TrackInformation{
                         TrackInformation::Object{{"n", {2.0}}, {"l", {TrackInformation::Array{{false}}}}}}));
    EXPECT_EQ(FlagServiceTrackInformationMapper().map(inner), FlagValue({{"n", 2.0}, {"l", {false}}}));
}

TEST(FeatureManagerTest, BuildStartsTheClientWithTheContextAndReadsFlags) {
    FakeFlagLibrary library;
    auto manager = buildManager(
        library, {{"plan", "free"}, {"launches", 3}, {"list", GenericValue::Array{}}, {"key", "x"}});
    ASSERT_EQ(library.contexts.size(), 1u);
    const auto& context = library.contexts[0];
    EXPECT_EQ(context.kind, "user");
    EXPECT_EQ(context.key, "INSTALL-1");
    EXPECT_FALSE(context.anonymous);
    EXPECT_EQ(context.attributes.at("plan"), "free");
    EXPECT_EQ(context.attributes.at("launches"), 3.0);
    EXPECT_TRUE(context.attributes.at("list").is_null());
    EXPECT_FALSE(context.attributes.contains("key")) << "a reserved name is refused and ignored";
    EXPECT_EQ(library.configurations[0].mobileKey, "mob-key");
    EXPECT_TRUE(library.configurations[0].autoEnvironmentAttributes);

    // The flags are set only after the manager was built, so the reads below must reach the client
    // at call time and cannot come from values taken at start.
    library.current->setFlags(
        {{"b", true}, {"s", "t"}, {"i", 5.0}, {"o", {{"k", 1}}}, {"str", "not an object"}});
    EXPECT_EQ(std::get<bool>(manager->fetchBool("b", false)), true);
    EXPECT_EQ(std::get<bool>(manager->fetchBool("missing", true)), true);
    EXPECT_EQ(std::get<std::string>(manager->fetchString("s", "d")), "t");
    EXPECT_EQ(std::get<std::int64_t>(manager->fetchInt("i", 0)), 5);
    EXPECT_EQ(std::get<GenericDictionary>(manager->fetchJSON("o", {})), (GenericDictionary{{"k", 1.0}}));
    EXPECT_TRUE(std::get<GenericDictionary>(manager->fetchJSON("str", {{"d", 1}})).empty())
        << "a flag that is not an object gives an empty dictionary, not the default";
    // The default makes the same round trip through the mapper as a flag would, so the caller gets
    // back a changed copy: the integer 1 as 1.0 and the float 1.5f as an empty text.
    EXPECT_EQ(std::get<GenericDictionary>(manager->fetchJSON("missing", {{"d", 1}, {"f", 1.5f}})),
              (GenericDictionary{{"d", 1.0}, {"f", ""}}));

    // A status converts to true when it holds an error, so EXPECT_FALSE means success here and for
    // shutdown() below.
    EXPECT_FALSE(manager->track("evt", OrvoTrackInformation{2.0}, 1.5));
    EXPECT_FALSE(manager->track("bare", std::nullopt, std::nullopt));
    ASSERT_EQ(library.current->tracked.size(), 2u);
    EXPECT_EQ(library.current->tracked[0].data, FlagValue(2.0));
    EXPECT_EQ(library.current->tracked[0].metric, 1.5);
    EXPECT_FALSE(manager->shutdown());
    EXPECT_TRUE(library.current->closed);
}

// Two different points of failure: an empty installation id is refused while the context is being
// made, before the library is touched, and a library without an instance fails only after it was
// started.
TEST(FeatureManagerTest, BuildFailures) {
    FakeFlagLibrary refusing;
    auto refused = FeatureManagerBuilder::build(refusing, "mob-key", "", {}, {});
    ASSERT_TRUE(std::holds_alternative<FeatureManagerError>(refused));
    EXPECT_EQ(std::get<FeatureManagerError>(refused).kind, FeatureManagerError::Kind::incompleteData);
    // The context's own error is kept inside the builder's error, so the cause is not lost.
    EXPECT_TRUE(std::get<FeatureManagerError>(refused).underlying);
    EXPECT_TRUE(refusing.contexts.empty()) << "the client is never started";

    FakeFlagLibrary empty;
    empty.handsOutClient = false;
    auto none = FeatureManagerBuilder::build(empty, "mob-key", "INSTALL-1", {}, {});
    EXPECT_EQ(std::get<FeatureManagerError>(none).kind, FeatureManagerError::Kind::unableToCreateManager);
    EXPECT_EQ(empty.contexts.size(), 1u) << "started, and not undone";

    // The bridged builder turns the same failure into a null pointer and does not pass the reason
    // on.
    EXPECT_FALSE(BridgedFeatureManagerBuilder::buildFeatureManager(empty, "mob-key", "INSTALL-1", {}, {}));
}

// Follows which switches reach the client. Only the first one does, so the list of identified
// contexts stays at one entry through every refused or empty call after it.
TEST(FeatureManagerTest, ContextSwitches) {
    FakeFlagLibrary library;
    auto manager = buildManager(library);
    bool finished = false;
    EXPECT_FALSE(manager->updateClient("INSTALL-2", {{"a", true}}, [&] { finished = true; }));
    // The fake client runs the completion inside identify(), so the result can be checked without
    // waiting.
    EXPECT_TRUE(finished);
    ASSERT_EQ(library.current->identified.size(), 1u);
    EXPECT_EQ(library.current->identified[0].key, "INSTALL-2");
    // An empty id is refused before the client is asked, and the error comes back as the return
    // value. The completion is empty here, which is allowed.
    EXPECT_EQ(manager->updateClient("", {}, {}).has_value(), true) << "refused context: the client's error";
    EXPECT_EQ(library.current->identified.size(), 1u);

    // Linking with a cached context of the same default kind: the multi-kind context is refused.
    EXPECT_TRUE(manager->updateAndLink("INSTALL-3").has_value());

    // Built by hand around the same client, because a manager that was built normally already has
    // a cached context and cannot show the empty case.
    FlagServiceDataSource emptyCache(library.current, std::make_shared<FlagServiceTrackInformationMapper>(),
                                     std::make_shared<DictionaryMapper>(),
                                     std::make_shared<FlagServiceUserCache>(std::nullopt));
    EXPECT_FALSE(emptyCache.updateAndLink("INSTALL-3")) << "no cached context: nothing, no error";
    EXPECT_EQ(library.current->identified.size(), 1u);
}

// A manager whose reads fail, for the facade.
struct FailingManager final : FeatureManager {
    // One error value serves every override, since it converts to each of the result types.
    FeatureManagerError error{FeatureManagerError::Kind::wrongFeatureFlagType, std::nullopt};
    FeatureResult<bool> fetchBool(const std::string&, bool) override { return error; }
    FeatureResult<std::string> fetchString(const std::string&, const std::string&) override { return error; }
    FeatureResult<std::int64_t> fetchInt(const std::string&, std::int64_t) override { return error; }
    FeatureResult<GenericDictionary> fetchJSON(const std::string&, const GenericDictionary&) override {
        return error;
    }
    FeatureStatus track(const std::string&, const std::optional<OrvoTrackInformation>&,
                        std::optional<double>) override {
        return error;
    }
    FeatureStatus shutdown() override { return error; }
    std::optional<FlagClientError> updateClient(const std::string&, const GenericDictionary&,
                                                std::function<void()>) override {
        return FlagClientError{"no"};
    }
    std::optional<FlagClientError> updateAndLink(const std::string&) override {
        return FlagClientError{"no"};
    }
};

// The facade has no error channel: a failed read returns the caller's default, and a failed action
// simply returns.
TEST(FeatureManagerTest, FacadeGivesDefaultsForFailures) {
    auto bridged = BridgedFeatureManagerBuilder::wrap(std::make_shared<FailingManager>());
    EXPECT_EQ(bridged->fetchInt("k", 42), 42);
    EXPECT_EQ(bridged->fetchBool("k", true), true);
    EXPECT_EQ(bridged->fetchString("k", "d"), "d");
    // The default comes back untouched, with 1 still an integer. It did not pass through the
    // mapper, unlike the default for a missing flag read through a working manager.
    EXPECT_EQ(bridged->fetchDictionary("k", {{"d", 1}}), (GenericDictionary{{"d", 1}}));
    // These three calls have no result to compare; they only have to return normally although the
    // manager reports an error for each.
    bridged->updateClient("x", {}, {});
    bridged->updateAndLink("x");
    bridged->shutdown();
}

class ExperimentsBootstrapTest : public ::testing::Test {
  protected:
    // Makes a new bootstrap on each call, all sharing one library. The local object is gone when
    // this returns, while its start-up callback stays in library->finishers, so the callback must
    // work without the bootstrap that created it.
    std::shared_ptr<Experimentation> bootstrap(
        ExperimentionEnvironment environment = ExperimentionEnvironment::test) {
        ExperimentsBootstrap b(
            library, [environment] { return environment; }, [] { return ExperimentationFacts{}; });
        return b.makeExperimentation(session, api::User{});
    }
    std::shared_ptr<FakeFlagLibrary> library = std::make_shared<FakeFlagLibrary>();
    FixedSession session;
};

// The library keeps a record of each start, so back() is the one made in the current round of the
// loop.
TEST_F(ExperimentsBootstrapTest, EachEnvironmentUsesItsKey) {
    for (auto environment : {ExperimentionEnvironment::test, ExperimentionEnvironment::beta,
                             ExperimentionEnvironment::alpha, ExperimentionEnvironment::release}) {
        bootstrap(environment);
        EXPECT_EQ(library->configurations.back().mobileKey, mobileKey(environment));
        EXPECT_EQ(library->contexts.back().key, "INSTALL-1");
    }
    // Four environments and four requests: the installation id is fetched once per bootstrap and
    // not reused from an earlier one.
    EXPECT_EQ(session.calls, 4);
}

TEST_F(ExperimentsBootstrapTest, FlagsArriveFromAnotherThreadBeforeOrAfterPublication) {
    auto first = bootstrap();
    ASSERT_TRUE(first);
    // The returned object is the one that was published, so code that reads the shared experiments
    // sees the same later changes.
    EXPECT_EQ(sharedDefaultExperiments(), first);
    EXPECT_FALSE(first->customLeakProtection().isOn) << "defaults before the first answer";
    EXPECT_FALSE(first->feedbackConfiguration());

    // Changing the client's flags alone does not alter the experiments. They are read when the
    // start-up callback runs, which is why the test runs it next.
    library->current->setFlags(
        {{"macos_custom_leak_protection", true},
         {"macos_custom_leak_protection_notifications", true},
         {"macos_feedback_configuration",
          {{"url", "https://support.example/form"}, {"email", "e"}, {"csi", "c"}, {"os", "o"}}}});
    // The flag client's own thread reports while readers read.
    std::thread client(library->finishers.back());
    // The values are discarded because both on and off are valid while the other thread is
    // writing; the loop only creates overlapping reads. The exact result is checked after join(),
    // when the callback has surely finished.
    for (int i = 0; i < 1000; ++i) (void)first->customLeakProtection();
    client.join();
    EXPECT_TRUE(first->customLeakProtection().isOn);
    EXPECT_TRUE(first->customLeakProtectionNotifications().isOn);
    ASSERT_TRUE(first->feedbackConfiguration());
    EXPECT_EQ(first->feedbackConfiguration()->payload.url, "https://support.example/form");

    // A second bootstrap starts with its flags off; the first client's late callback writes nothing.
    auto second = bootstrap();
    EXPECT_FALSE(second->customLeakProtection().isOn);
    // front() is the callback of the first start. Its client still has the leak protection flag
    // on, so if that callback wrote into the second experiments, the next check would read true.
    std::thread late(library->finishers.front());
    late.join();
    EXPECT_FALSE(second->customLeakProtection().isOn);

    // A non-object JSON flag gives no feedback configuration.
    library->current->setFlags(
        {{"macos_feedback_configuration", "text"}, {"macos_custom_leak_protection", true}});
    // The second client's own callback does take effect. The leak protection flag turning on
    // proves that it ran, so the missing feedback configuration is due to the text value and not
    // to a callback that did nothing.
    std::thread own(library->finishers.back());
    own.join();
    EXPECT_TRUE(second->customLeakProtection().isOn);
    EXPECT_FALSE(second->feedbackConfiguration());
}

TEST_F(ExperimentsBootstrapTest, CallbackBeforePublicationIsHeldUntilTheNewPairIsPublished) {
    // The library calls back during start, before the bootstrap publishes anything.
    struct EagerLibrary final : FlagClientLibrary {
        std::shared_ptr<test::FakeFlagClient> client = std::make_shared<test::FakeFlagClient>();
        void start(const FlagClientConfiguration&, FlagContext, std::function<void()> onFinish) override {
            client->setFlags({{"macos_custom_leak_protection", true}});
            // The callback runs on another thread and is joined inside start(). It therefore has
            // to return before anything is published: if it waited for the publication, start()
            // would never return.
            std::thread(onFinish).join();
        }
        std::shared_ptr<FlagClient> instance() override { return client; }
    };
    auto eager = std::make_shared<EagerLibrary>();
    ExperimentsBootstrap b(
        eager, [] { return ExperimentionEnvironment::release; }, [] { return ExperimentationFacts{}; });
    // The flags are on as soon as this returns, without a second callback, so the early report was
    // remembered and applied after publication.
    auto experiments = b.makeExperimentation(session, api::User{});
    ASSERT_TRUE(experiments);
    EXPECT_TRUE(experiments->customLeakProtection().isOn);
}

TEST_F(ExperimentsBootstrapTest, FailedBuildLeavesThePreviousExperimentsInPlace) {
    auto first = bootstrap();
    // From here on the library still records a start but hands out no client, so the second build
    // gets past the start and then fails.
    library->handsOutClient = false;
    EXPECT_FALSE(bootstrap());
    // The two shared objects behave differently after a failed build: the earlier experiments stay
    // published, while the shared manager is cleared.
    EXPECT_EQ(sharedDefaultExperiments(), first);
    EXPECT_FALSE(sharedFeatureManager());
    // The failed build's start-up callback finds no current manager and does nothing.
    std::thread late(library->finishers.back());
    late.join();
    EXPECT_FALSE(first->customLeakProtection().isOn);
}

}  // namespace
}  // namespace hv::analytics
