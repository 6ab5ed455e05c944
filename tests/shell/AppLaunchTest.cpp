// Start-up: the order of the launch steps, the analytics channels, consent, install attribution, the first
// popover, and the launch sign-in with the stored token.
#include "analytics/TrackingKeys.h"
#include "foundation/Keychain.h"
#include "platform/BundleInfo.h"
#include "shell/AppFixture.h"

namespace hv::app::test {
namespace {

TEST_F(AppFixture, LaunchRunsItsStepsInOrderThenTheTailAfterAttribution) {
    launch();
    const std::vector<std::string> expected = {"logging", "defaults", "crashReporting", "appLaunches",
                                               "launching", "updater", "token", "eventChannels", "consent",
                                               "installerData", "distinctId", "loginItem", "updateCheck",
                                               "api", "observers", "attribution", "hotspotCounters",
                                               // After the attribution answer:
                                               "remoteNotifications", "appUpdated", "statusbar", "status"};
    EXPECT_EQ(trace_, expected);
    EXPECT_EQ(defaults_->integer("appLaunches"), 1);
    // The status call went to the emulator, after the attribution service answered.
    EXPECT_FALSE(emulatorRequests("/hv/status").empty());
    ASSERT_EQ(attribution_.requests().size(), 1u);
    EXPECT_EQ(tracker_->event()->distinctId, settings_->installerDistinctId());
    // The popover waits for the VPN core alone: nothing is shown until it reports ready, then it opens once.
    EXPECT_FALSE(statusbar_->canShow);
    EXPECT_EQ(statusbar_->popovers, 0);
    ASSERT_TRUE(connection_->initialized);
    connection_->initialized();
    EXPECT_TRUE(statusbar_->canShow);
    EXPECT_TRUE(statusbar_->buttonEnabled);
    EXPECT_EQ(statusbar_->popovers, 1);
}

// The delegate makes the installation tracker with itself and keeps it: one data source under the
// installation queue's label shared by both writers, a mapper each, nothing loaded.
TEST_F(AppFixture, TheDelegateKeepsAnInstallationTracker) {
    const auto& tracker = makeApp().installationTracker();
    ASSERT_TRUE(tracker.asyncDumpFile.dataSource);
    EXPECT_EQ(tracker.asyncDumpFile.dataSource, tracker.syncDumpFile.dataSource);
    EXPECT_EQ(tracker.asyncDumpFile.dataSource->queueLabel,
              analytics::PKGInstallationCrumsDataSource::queueLabelFor(BundleInfo::main().identifier));
    ASSERT_TRUE(tracker.asyncDumpFile.mapper && tracker.syncDumpFile.mapper);
    EXPECT_NE(tracker.asyncDumpFile.mapper, tracker.syncDumpFile.mapper);
    EXPECT_FALSE(tracker.fileWasLoaded);
}

TEST_F(AppFixture, BatchSizeOutsideOneToHundredGivesTen) {
    for (auto [stored, expected] : std::vector<std::pair<std::int64_t, std::uint64_t>>{
             {0, 10}, {-3, 10}, {101, 10}, {1, 1}, {100, 100}, {37, 37}}) {
        SCOPED_TRACE(stored);
        defaults_->set("batchSize", stored);
        makeApp();
        launch();
        EXPECT_EQ(tracker_->event()->maximumNumberOfEvents(), expected);
        EXPECT_EQ(tracker_->serviceQuality()->maximumNumberOfEvents(), expected);
        app_.reset();
    }
}

TEST_F(AppFixture, ConsentIsAppliedOnlyOnceItsStepIsFinished) {
    struct Row {
        const char* name;
        std::optional<bool> stepFinished, consent;
        bool started, optedIn;
    };
    for (const Row row :
         {Row{"step not finished", std::nullopt, true, false, true},
          Row{"step not finished, consent false", false, false, false, true},
          Row{"consented", true, true, true, true}, Row{"refused", true, false, false, false}}) {
        SCOPED_TRACE(row.name);
        defaults_->removeAll();
        if (row.stepFinished) defaults_->set("trackingConsentStepFinished", *row.stepFinished);
        if (row.consent) defaults_->set("trackingConsent", *row.consent);
        tracker_ = std::make_shared<analytics::Tracker>(
            analytics::KPITrackerStorage{defaults_.get(), session(), &center_});
        makeApp();
        launch();
        for (const std::shared_ptr<analytics::KPITracker>& channel :
             {tracker_->event(), std::shared_ptr<analytics::KPITracker>(tracker_->serviceQuality())}) {
            EXPECT_EQ(channel->idelTimer() && channel->idelTimer()->isValid(), row.started);
            EXPECT_EQ(channel->tracker()->optin(), row.optedIn);
        }
        app_.reset();
    }
}

TEST_F(AppFixture, AttributionCreatesAClickWithoutAStoredIdAndResolvesAStoredOne) {
    for (const char* stored : std::vector<const char*>{"", nullptr}) {
        attribution_.clearRequests();
        if (stored)
            defaults_->set("cid", stored);
        else
            defaults_->remove("cid");
        makeApp();
        launch();
        auto requests = attribution_.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].body, R"({"clickData":{"custom":{"installationCounter":1}}})");
        EXPECT_EQ(defaults_->string("cid"), "click-42");
        app_.reset();
    }
    // A stored click id is resolved instead, and kept.
    attribution_.clearRequests();
    makeApp();
    launch();
    auto requests = attribution_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v2/feedback/click-42?resolve=1");
    EXPECT_EQ(defaults_->string("cid"), "click-42");
    ASSERT_TRUE(analytics::TrackingDefaults::shared().feedbackData);
    EXPECT_EQ(analytics::TrackingDefaults::shared().feedbackData->clickId, "click-7");
}

TEST_F(AppFixture, AnAttributionServiceThatNeverAnswersDelaysTheTailOnlyUntilItsTimeOut) {
    attribution_.route("POST", "/v2/feedback", Reply{200, {}, "{}", 60s});
    auto env = environment();
    env.attributionSession = session(1s);
    app_ = std::make_unique<AppDelegate>(env);
    const auto started = std::chrono::steady_clock::now();
    app_->applicationDidFinishLaunching();
    ASSERT_TRUE(runUntil([&] { return app_->appStatusbar() != nullptr; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_FALSE(defaults_->string("cid"));
}

TEST_F(AppFixture, FirstPopoverOnceAfterBothSignInAndCoreInitialisationInEitherOrder) {
    // Core first, then the sign-in decision.
    makeApp();
    connection_->initialized();
    EXPECT_EQ(statusbar_->popovers, 0);
    launch();
    EXPECT_EQ(statusbar_->popovers, 1);
    EXPECT_TRUE(app_->didFinishLaunching());
    EXPECT_TRUE(statusbar_->canShow && statusbar_->buttonEnabled);
    app_->removeActivity(AppActivity::onboarding);
    EXPECT_EQ(statusbar_->popovers, 1);

    // Sign-in decided first (with a stored token), the core later.
    signIn();
    app_.reset();
    statusbar_ = std::make_shared<hv::test::RecordingStatusbar>();
    makeApp();
    launch();
    EXPECT_EQ(statusbar_->popovers, 0);
    EXPECT_TRUE(api_->user());
    connection_->initialized();
    EXPECT_EQ(statusbar_->popovers, 1);
    EXPECT_EQ(emulatorRequests("/hv/users/me").size(), 2u);  // one per sign-in
}

TEST_F(AppFixture, AStoredTokenOfTheTestAccountIsNotSignedIn) {
    Keychain::setPassword(AppDelegate::tokenKeychainService, "test", "secret");
    makeApp();
    launch();
    EXPECT_TRUE(emulatorRequests("/hv/users/me").empty());
    EXPECT_EQ(banners_->zones.size(), 1u);  // the start-up banner
    EXPECT_FALSE(api_->user()) << "the launch went on signed out";
}

// A legacy pair left in the preferences next to a token item leaves them at launch (it would otherwise stay
// there in the clear for good); the token item stays as it is. (The test account's item is not signed in.)
TEST_F(AppFixture, ALegacyPairBesideATokenItemLeavesThePreferencesAtLaunch) {
    Keychain::setPassword(AppDelegate::tokenKeychainService, "test", "kept-secret");
    defaults_->set("Halvane_Auth_Token", "legacy-token@legacy-secret");
    defaults_->set("Halvane_GUID", "0f3c2b1a-0000-4000-8000-00000000abcd");
    makeApp();
    launch();
    EXPECT_FALSE(defaults_->string("Halvane_Auth_Token"));
    EXPECT_FALSE(defaults_->string("Halvane_GUID"));
    const auto item = Keychain::get(AppDelegate::tokenKeychainService);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->account, "test");
    EXPECT_EQ(item->password, "kept-secret");
}

TEST_F(AppFixture, AnUpdatedApplicationRemembersTheVersionItCameFrom) {
    defaults_->set(analytics::TrackingKeys::appVersion, "0");
    defaults_->set("clientFirstStart", false);
    launch();
    EXPECT_EQ(analytics::TrackingDefaults::shared().updatedFromVersion, "0");
}

}  // namespace
}  // namespace hv::app::test
