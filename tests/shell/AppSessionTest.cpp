// Sign-in answers, the status timer, and sign-out, against the service emulator.
#include "analytics/TrackingDefaults.h"
#include "api/model/Caches.h"
#include "foundation/AppNotificationName.h"
#include "foundation/CacheLocationResolver.h"
#include "foundation/Favorites.h"
#include "foundation/Keychain.h"
#include "foundation/LocationRecords.h"
#include "shell/AppFixture.h"

namespace hv::app::test {
namespace {

// Builds a status answer in which only the interval varies, in seconds: 600 leads to a 600 s
// timer. The city "Berlin" lets a test see that the location in this answer was stored.
std::string statusBody(int interval) {
    return nlohmann::json{
        {"realip", "203.0.113.7"},
        {"required_client_versions", {{"mac_8", "1.0.0"}}},
        {"status_update_interval", interval},
        {"consumer_configuration", {{"macos_settings", {{"captiveEndpoints", nlohmann::json::array()}}}}},
        {"location",
         {{"ip", "203.0.113.7"},
          {"countryname", "Germany"},
          {"countrycode", "DE"},
          {"city", "Berlin"},
          {"latitude", 52.5},
          {"longitude", 13.4}}}}
        .dump();
}

TEST_F(AppFixture, UnauthorizedTokenSignsOutWithThePendingMessage) {
    launch();
    signIn();
    ASSERT_TRUE(Keychain::exists(AppDelegate::tokenKeychainService));
    // Drops the delegate but leaves the token in the keychain, so the next one has to sign in with
    // it.
    app_.reset();

    int loggedOut = 0;
    auto token = NotificationCenter::defaultCenter().addObserver("UserDidLogout",
                                                                 [&](const Notification&) { ++loggedOut; });
    // Scripted before the new delegate is made, because its launch() sends the request. The 401
    // means that the token itself was refused, which is why it is deleted and the login screen
    // gets its message.
    emulator_->script("GET", "users/me", {401, {}, R"({"error":"not authorized"})"});
    makeApp();
    launch();
    // Waits for both effects, since the logout notification and the removal of the token need not
    // come at the same moment.
    ASSERT_TRUE(
        runUntil([&] { return loggedOut >= 1 && !Keychain::exists(AppDelegate::tokenKeychainService); }));
    EXPECT_EQ(loginScreen_->pending, AppDelegate::deviceLoggedOutText);
    EXPECT_FALSE(api_->user());
}

TEST_F(AppFixture, OtherSignInFailuresKeepTheToken) {
    launch();
    signIn();
    app_.reset();
    // Clears what the first sign-in recorded, so the one zone expected below belongs to the second
    // launch.
    banners_->zones.clear();
    // A 404 says nothing about the token, so it has to stay for a later attempt, and no logged-out
    // message may be left for the login screen.
    emulator_->script("GET", "users/me", {404, {}, ""});
    makeApp();
    launch();
    EXPECT_TRUE(Keychain::exists(AppDelegate::tokenKeychainService));
    EXPECT_FALSE(loginScreen_->pending);
    EXPECT_EQ(banners_->zones.size(), 1u);
}

TEST_F(AppFixture, UnreachableServiceShowsTheConnectionIssueAndThePopover) {
    launch();
    // Launching may already have opened the popover, so the check is for one more than before.
    const int before = statusbar_->popovers;
    // With the service stopped the request gets no answer at all, which is what makes the error
    // notReachable and sets the connection issue.
    emulator_->stop();
    bool done = false;
    app_->performLogin(
        "demo@halvane.test", "demo-password", false, [&](const api::Result<api::User>& result) {
            EXPECT_TRUE(api::isResponseError(result.error(), api::ResponseError::Kind::notReachable));
            done = true;
        });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_TRUE(app_->hasConnectionIssue());
    EXPECT_EQ(statusbar_->popovers, before + 1);
    EXPECT_TRUE(statusbar_->canShow);
}

TEST_F(AppFixture, RateLimitedSignInLeavesTheConnectionIssueAlone) {
    launch();
    // Here the service does answer, though with a refusal, so it is reachable and the connection
    // issue stays off.
    emulator_->rateLimit("oauth/access_token", 120);
    bool done = false;
    app_->performLogin(
        "demo@halvane.test", "demo-password", false, [&](const api::Result<api::User>& result) {
            EXPECT_TRUE(api::isResponseError(result.error(), api::ResponseError::Kind::rateLimited));
            done = true;
        });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_FALSE(app_->hasConnectionIssue());
}

TEST_F(AppFixture, StatusTimerFollowsTheServiceInterval) {
    launch();
    // Keeping this pointer serves two checks: whether the delegate still uses the same timer, and
    // whether the old one was invalidated once replaced.
    auto first = app_->statusTimer();
    ASSERT_TRUE(first && first->isValid());
    EXPECT_EQ(first->interval(), 1200s);

    // The same interval keeps the running timer.
    emulator_->clearRequests();
    app_->statusTimerCallback();
    ASSERT_TRUE(runUntil([&] { return emulatorRequests("/hv/status").size() == 1; }));
    // The request has reached the emulator, but its answer may still be on the way. These 50 ms
    // let it be handled before the timer is compared.
    runUntil([] { return false; }, 50ms);
    EXPECT_EQ(app_->statusTimer(), first);

    // 600 replaces it.
    emulator_->script("GET", "status", {200, {}, statusBody(600)});
    app_->statusTimerCallback();
    ASSERT_TRUE(runUntil([&] { return app_->statusTimer() != first; }));
    EXPECT_FALSE(first->isValid());
    EXPECT_EQ(app_->statusTimer()->interval(), 600s);
    EXPECT_EQ(defaults_->object("userLocation").value_or(nlohmann::json())["city"], "Berlin");

    // The new timer fires every 600 s and asks for the status again.
    emulator_->clearRequests();
    // Steps to one second short of the interval and then onto it: 599 s must bring no request, 600
    // s exactly one. Only the timer runs on the advanced clock; the request itself still needs the
    // wait below.
    loop_.advance(599s);
    EXPECT_TRUE(emulatorRequests("/hv/status").empty());
    loop_.advance(1s);
    EXPECT_TRUE(runUntil([&] { return emulatorRequests("/hv/status").size() == 1; }));
}

TEST_F(AppFixture, FailedStatusKeepsTheTimerAndMarksTheConnectionIssue) {
    launch();
    auto timer = app_->statusTimer();
    // An error status counts as a connection issue, unlike the rate limit above. The running timer
    // has to survive it, or the status would not be asked for again.
    emulator_->script("GET", "status", {500, {}, "broken"});
    app_->statusTimerCallback();
    ASSERT_TRUE(runUntil([&] { return app_->hasConnectionIssue(); }));
    EXPECT_EQ(app_->statusTimer(), timer);
    EXPECT_TRUE(timer->isValid());
}

TEST_F(AppFixture, LostTokenWhileSignedInSignsOut) {
    launch();
    signIn();
    // Takes the token away behind the delegate's back: the user is still signed in, and
    // checkLoginData() has to notice the mismatch.
    Keychain::remove(AppDelegate::tokenKeychainService);
    std::optional<std::string> error;
    auto token = center_.addObserver(::hv::UI::errorOccured, [&](const Notification& n) {
        error = std::any_cast<std::string>(n.userInfo.at("text"));
    });
    // The result and the error text are there when the call returns; the sign-out itself, with its
    // disconnect, finishes later on the loop.
    EXPECT_FALSE(app_->checkLoginData());
    EXPECT_EQ(error, AppDelegate::checkLoginDataLastErrorText);
    ASSERT_TRUE(runUntil([&] { return !api_->user() && connection_->disconnects > 0; }));
}

}  // namespace
}  // namespace hv::app::test

namespace hv::app::test {
namespace {

// The start-up rule connects to its location after the token sign-in, and its attempt carries that location's
// tracking texts (a streaming country's service and country; none for the best location).
TEST_F(AppFixture, TheStartUpRuleConnectsAfterTheTokenSignIn) {
    auto streaming = hv::test::country("US", api::LocationGroup::streaming, "Streamio", 7);
    api::Caches::shared().countries().add(streaming);
    const struct Row {
        const char* what;
        std::shared_ptr<LocationProtocol> location;
        LocationProtocol::Kind kind;
        // Empty for the best location, which means the old texts are cleared altogether, whereas a
        // Wi-Fi rule's attempt stores a pair of empty strings.
        std::optional<analytics::StreamingPortalData> tracked;
    } rows[] = {
        {"the best location", std::make_shared<LocationSmart>(), LocationProtocol::Kind::smart, std::nullopt},
        {"a streaming country", std::make_shared<LocationCountry>(streaming), LocationProtocol::Kind::country,
         analytics::StreamingPortalData{"Streamio", "US"}},
    };
    launch();
    signIn();
    CacheLocationResolver resolver(api::Caches::shared(), [this]() -> const DedicatedIPList& {
        return settings_->dedicatedIPs().dedicatedIPs();
    });
    settings_->setLocationResolver(&resolver);
    defaults_->set("trackingConsentStepFinished", true);
    defaults_->set("connectOnStartUp", true);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The previous delegate goes before the requests are cleared and the location changes, so
        // the first request recorded belongs to this row.
        app_.reset();
        connection_->requests.clear();
        settings_->setStartUpDefaultNetwork(row.location);
        // Old texts that both rows have to get rid of: the first by clearing them, the second by
        // writing "Streamio" and "US".
        analytics::TrackingDefaults::shared().streamingPortalData =
            analytics::StreamingPortalData{"old", "XX"};
        makeApp();
        launch();
        ASSERT_TRUE(runUntil([&] { return !connection_->requests.empty(); }));
        EXPECT_EQ(connection_->requests[0].initiator, ConnectionInitiator::smartRule);
        EXPECT_EQ(connection_->requests[0].location->kind(), row.kind);
        EXPECT_EQ(analytics::TrackingDefaults::shared().streamingPortalData, row.tracked);
    }
    settings_->setLocationResolver(nullptr);
}

}  // namespace
}  // namespace hv::app::test

namespace hv::app::test {
namespace {

// A sign-in fills an empty favourites list with the service's default favourites, their records in the
// location caches; a failed call leaves it empty for the next sign-in, and a list with anything in it is
// never asked for.
TEST_F(AppFixture, DefaultFavouritesFillOnlyAnEmptyList) {
    // Other calls use the same servers path, so the query filter picks out those for the default
    // favourites. Each match adds 1.
    const auto defaultFavoriteCalls = [&] {
        std::size_t calls = 0;
        for (const auto& request : emulatorRequests("/hv/servers"))
            calls += request.target.find("filter=52") != std::string::npos;
        return calls;
    };
    // internalFavorites() is reached through the concrete class. A cast to a reference throws if
    // the object is of another type, so the test cannot go on with a wrong one.
    const auto& favorites = dynamic_cast<const Favorites&>(settings_->favorites());
    launch();

    // The failure applies to the first call; the second sign-in gets the emulator's normal answer.
    emulator_->script("GET", "servers", {500, {}, "{}", {}});
    signIn();
    ASSERT_TRUE(runUntil([&] { return defaultFavoriteCalls() == 1; }));
    // The call has been seen, but its failed answer may not have been handled yet, so the list is
    // checked a little later.
    runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(favorites.internalFavorites().empty());

    signIn();
    ASSERT_TRUE(
        runUntil([&] { return defaultFavoriteCalls() == 2 && favorites.internalFavorites().size() == 2; }));
    // The emulator's first server and a country, each in its location cache (the favourites are a set).
    const auto ids = favorites.internalFavorites();
    // Each cache returns only the ids it holds, so the two favourites split into one server and
    // one country.
    const auto servers = api::Caches::shared().servers().items(ids);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_FALSE(servers[0]->ip.empty());
    const auto countries = api::Caches::shared().countries().items(ids);
    ASSERT_EQ(countries.size(), 1u);
    EXPECT_EQ(countries[0]->countryCode, "US");

    // The list now has two entries, so this sign-in must not ask: the count stays at 2 after 200
    // ms, and the ids are unchanged.
    signIn();
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(defaultFavoriteCalls(), 2u);
    EXPECT_EQ(favorites.internalFavorites(), ids);
}

}  // namespace
}  // namespace hv::app::test
