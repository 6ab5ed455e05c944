/*
 * Checks what happens to the settings over the life of an installation: the first launch,
 * diagnostics, the switch to another API, sign-in and sign-out, a full reset and the tracking
 * consent. The tests work on a fresh SettingsWorld and compare what the settings return with what
 * is left in the store. Time passes when a test advances the virtual clock, so whole days cost
 * nothing. The renewal tests share a fixture that posts "UserChanged", lets a fake service answer
 * and counts the calls it got.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "FakeDedicatedIPsService.h"
#include "SettingsFixture.h"
#include "foundation/HVConstants.h"
#include "platform/BundleInfo.h"
#include "platform/secret/SecretStore.h"

using hv::Settings;
using hv::api::CacheId;
using hv::api::LocationGroup;
using namespace std::chrono_literals;

namespace {

// Runs a test in UTC so calendar days are 24 hours long.
class UtcZone {
  public:
    // The member is initialized before the body runs, so TZ is already "UTC" when tzset() reads
    // it.
    UtcZone() : tz_("TZ", "UTC") { tzset(); }
    ~UtcZone() { tzset(); }

  private:
    hv::test::ScopedEnv tz_;
};

TEST(SettingsLifecycle, InstallDateAndCountryAreFixedOnTheFirstLaunchOnly) {
    UtcZone utc;
    // "AT" below comes from the region of this locale. It stays set for the later blocks, where no
    // country may be taken from it.
    hv::test::ScopedEnv locale("LC_ALL", "de_AT.UTF-8");
    {
        hv::test::SettingsWorld world;  // "appLaunches" absent: the first launch
        world.loop.clock().setWall(
            hv::WallTime(std::chrono::seconds(1'700'000'000)));  // 2023-11-14 22:13 UTC
        // The clock must be set before this call, since the first launch takes its install time
        // from it.
        auto& settings = world.make();
        EXPECT_EQ(settings.installTime(), hv::WallTime(std::chrono::seconds(1'700'000'000)));
        EXPECT_EQ(world.defaults->number("installTime"), 1'700'000'000.0);
        EXPECT_EQ(settings.installCountry(), "AT");
        EXPECT_EQ(world.defaults->string("installCountry"), "AT");

        EXPECT_EQ(settings.daysSinceInstall(), 1) << "the install day is day 1";
        // 22:13:20 plus 1:46:39. One second later it is midnight and day 2 begins, so the count
        // follows calendar days and not full 24-hour spans.
        world.loop.clock().advance(1h + 46min + 39s);  // 23:59:59 the same day
        EXPECT_EQ(settings.daysSinceInstall(), 1);
        world.loop.clock().advance(1s);
        EXPECT_EQ(settings.daysSinceInstall(), 2);
    }
    {
        hv::test::SettingsWorld world;  // a later launch of an installation that never stored them
        world.defaults->set("appLaunches", 3);
        auto& settings = world.make();
        EXPECT_EQ(settings.installTime(), std::nullopt);
        EXPECT_EQ(settings.installCountry(), std::nullopt);
        EXPECT_EQ(settings.daysSinceInstall(), std::nullopt);
        EXPECT_FALSE(world.defaults->hasStoredValue("installTime"));
        EXPECT_FALSE(world.defaults->hasStoredValue("installCountry"));
    }
    {
        hv::test::SettingsWorld world;  // stored values win over the launch count
        world.defaults->set("appLaunches", 3);
        world.defaults->set("installTime", 86400.5);
        world.defaults->set("installCountry", "SE");
        auto& settings = world.make();
        // Stored as seconds with a fraction: 86400.5 becomes 86,400,500 ms, so the half second
        // survives.
        EXPECT_EQ(settings.installTime(), hv::WallTime(std::chrono::milliseconds(86'400'500)));
        EXPECT_EQ(settings.installCountry(), "SE");
    }
}

TEST(SettingsLifecycle, DiagnosticsOnAnEmptyStoreAndWithData) {
    hv::test::SettingsWorld world;
    auto& settings = world.make();
    const std::string empty = settings.diagnosticsDescription();
    const std::string rid = *world.defaults->string("randomId");
    EXPECT_EQ(
        empty,
        "rid : " + rid +
            "\nselectedProtocol : IKEv2\nlastLocation : None\nlastUsedProtocol : None\nfavorites : None\n");

    const CacheId germany{"DE", LocationGroup::general, 0}, vienna{"AT-VIE", LocationGroup::general, 0};
    // Not given to the resolver, so it has no name and drops out of the favorites line, though it
    // is added between the two others.
    const CacheId unknown{"XX", LocationGroup::general, 0};
    world.resolver.known = {
        std::make_shared<hv::test::FakeLocation>(hv::LocationProtocol::Kind::country, germany, "Germany"),
        std::make_shared<hv::test::FakeLocation>(hv::LocationProtocol::Kind::city, vienna, "Vienna")};
    settings.setSelectedProtocol("wireguard");
    settings.setLastUsedProtocol(std::string("openvpn"));
    settings.setConnectedLocationId(vienna);
    settings.favorites().add(germany);
    settings.favorites().add(unknown);
    settings.favorites().add(vienna);
    EXPECT_EQ(
        settings.diagnosticsDescription(),
        "rid : " + rid +
            "\nselectedProtocol : WireGuard\u00AE\nlastLocation : Vienna\nlastUsedProtocol : Not Supported\n"
            "favorites : Germany, Vienna\n");

    settings.currentExperiments = {{"banner", "b"}, {"feedback", "control"}};
    EXPECT_EQ(settings.currentExperimentsDescription(), " banner : b \n feedback : control \n");
}

TEST(SettingsLifecycle, ChannelConfigurationRoundTripRepointsTheApiAndFallsBack) {
    hv::test::SettingsWorld world;
    auto& settings = world.make();
    std::vector<std::string> apiHosts;
    // Collects the host of each call. The one-element comparison below shows that storing a
    // configuration calls the handler once, and that installing the handler or the first read does
    // not.
    settings.setApiUrlHandler([&](const hv::api::ApiUrl& url) { apiHosts.push_back(url.api()->host()); });

    // Nothing stored: a copy of the live preset, which changing the copy leaves alone.
    auto configuration = settings.currentChannelConfiguration();
    EXPECT_EQ(configuration.feed, hv::UpdateFeed::live);
    configuration.feed = hv::UpdateFeed::liveRC;
    configuration.apiUrl.api()->setHost("staging-api.example.net");
    configuration.updateBannerZonesForApi();
    EXPECT_EQ(hv::HVConstants::liveEnvironment().feed, hv::UpdateFeed::live);
    EXPECT_NE(hv::HVConstants::liveEnvironment().apiUrl.api()->host(), "staging-api.example.net");

    settings.setCurrentChannelConfiguration(configuration);
    EXPECT_EQ(apiHosts, std::vector<std::string>{"staging-api.example.net"});
    const auto reread = settings.currentChannelConfiguration();
    EXPECT_EQ(reread.feed, hv::UpdateFeed::liveRC);
    EXPECT_EQ(reread.apiUrl.api()->host(), "staging-api.example.net");
    EXPECT_EQ(reread.bannerZones, hv::HVConstants::devBannerZones);
    EXPECT_EQ(reread.toJson(), configuration.toJson());

    // A feed out of range, or a missing key, does not decode: the live preset again.
    auto stored = *world.defaults->object("CurrentChannelConfiguration");
    stored["feed"] = 5;
    world.defaults->set("CurrentChannelConfiguration", stored);
    // The whole preset comes back, not a mix: the stored staging host is dropped together with the
    // bad feed.
    EXPECT_EQ(settings.currentChannelConfiguration().toJson(), hv::HVConstants::liveEnvironment().toJson());
    // Takes the out-of-range feed away, so that the missing key is what causes the second
    // fallback.
    stored["feed"] = 4;
    stored.erase("bannerZones");
    world.defaults->set("CurrentChannelConfiguration", stored);
    EXPECT_EQ(settings.currentChannelConfiguration().toJson(), hv::HVConstants::liveEnvironment().toJson());
}

struct FakeExperiments : hv::ExperimentsHandle {
    // Points at the factory's counter, which therefore has to outlive the handles.
    int* shutdowns;
    explicit FakeExperiments(int* shutdowns) : shutdowns(shutdowns) {}
    void shutdown() override { ++*shutdowns; }
};

struct FakeExperimentsFactory : hv::ExperimentsFactory {
    // made minus shutdowns is the number of handles still running: after two user changes that is
    // 2 - 1 = 1.
    int made = 0, shutdowns = 0;
    std::shared_ptr<hv::ExperimentsHandle> makeExperimentation(const hv::api::User&) override {
        ++made;
        return std::make_shared<FakeExperiments>(&shutdowns);
    }
};

hv::api::User userWithDedicatedIPs(bool supported) {
    hv::api::User user;
    user.username = "someone";
    // The one difference between the two users; without this feature the tests expect no renewal.
    if (supported) user.subscription.product.plan.featureIds = {28};
    return user;
}

class SettingsRenewalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_ = &world_.make();
        // Reads user_ on each call, so a test can change the user and then post "UserChanged" to
        // have it noticed.
        settings_->setUserProvider([this] { return user_; });
        settings_->setExperimentsFactory(factory_);
        settings_->dedicatedIPs().setService(service_);
        settings_->dedicatedIPs().setDedicatedIPs({hv::test::dedicatedIP("tok-a", "203.0.113.10")});
    }
    void TearDown() override { service_->settle(); }
    void userChanged() { world_.center.post("UserChanged"); }
    // Lets the answers of the fake service arrive and the one-second follow-up run.
    void settle() {
        // The first settle() delivers the renewal's answer, which leads to a refresh one second
        // later; the second delivers that refresh's answer. Every call of this helper moves the
        // clock by 1 s, which the time sums in the tests have to count in.
        service_->settle();
        world_.loop.advance(1s);
        service_->settle();
        world_.loop.drain();
    }

    hv::test::SettingsWorld world_;
    Settings* settings_ = nullptr;
    std::optional<hv::api::User> user_ = userWithDedicatedIPs(true);
    std::shared_ptr<FakeExperimentsFactory> factory_ = std::make_shared<FakeExperimentsFactory>();
    std::shared_ptr<hv::test::FakeDedicatedIPsService> service_ =
        std::make_shared<hv::test::FakeDedicatedIPsService>();
};

TEST_F(SettingsRenewalTest, RenewsAtOnceThenDailyOnTheVirtualClockAndResetCancels) {
    userChanged();
    settle();
    EXPECT_EQ(service_->prolongs, 1) << "renewed when the user is first seen";
    EXPECT_EQ(service_->updates, 1) << "and refreshed one second later";
    EXPECT_TRUE(settings_->isRenewalScheduled());

    // settle() has already used one second, so this stops 23:59:59 after scheduling and the next
    // second completes the day.
    world_.loop.advance(24h - 2s);
    EXPECT_EQ(service_->prolongs, 1);
    world_.loop.advance(1s);
    settle();
    EXPECT_EQ(service_->prolongs, 2) << "one day after scheduling";

    // A user refresh rebuilds the experiments but schedules nothing new.
    userChanged();
    settle();
    EXPECT_EQ(factory_->made, 2);
    EXPECT_EQ(factory_->shutdowns, 1);
    EXPECT_EQ(service_->prolongs, 2);
    // This takes the clock to 48 h 2 s past scheduling. A second timer started by the repeated
    // user change at 24 h 1 s would have fired as well and brought the count to 4.
    world_.loop.advance(24h);
    settle();
    EXPECT_EQ(service_->prolongs, 3) << "still one timer";

    // Sign-out cancels the renewal: two more days bring none.
    settings_->reset();
    EXPECT_FALSE(settings_->isRenewalScheduled());
    world_.loop.advance(48h);
    settle();
    EXPECT_EQ(service_->prolongs, 3);

    // The next sign-in schedules afresh.
    userChanged();
    settle();
    // reset() also forgets that a renewal was set up, so the same user is renewed at once again.
    EXPECT_EQ(service_->prolongs, 4);
    EXPECT_TRUE(settings_->isRenewalScheduled());
}

TEST_F(SettingsRenewalTest, NoRenewalWithoutThePlanFeatureDedicatedIPsOrUser) {
    user_ = userWithDedicatedIPs(false);
    userChanged();
    userChanged();
    EXPECT_EQ(factory_->made, 2) << "experiments rebuilt on every user change";
    EXPECT_FALSE(settings_->isRenewalScheduled());

    user_ = userWithDedicatedIPs(true);
    settings_->dedicatedIPs().setDedicatedIPs({});
    userChanged();
    EXPECT_FALSE(settings_->isRenewalScheduled());

    user_ = std::nullopt;
    settings_->dedicatedIPs().setDedicatedIPs({hv::test::dedicatedIP("tok-a", "203.0.113.10")});
    userChanged();
    // The third one came from the change just before, with the plan feature but no dedicated IPs;
    // the change without a user adds none.
    EXPECT_EQ(factory_->made, 3) << "nothing without a signed-in user";
    EXPECT_FALSE(settings_->isRenewalScheduled());
    EXPECT_EQ(service_->prolongs, 0);
}

TEST(SettingsLifecycle, ResetForgetsTheSessionChoicesAndResetAllDefaultsClearsEverything) {
    hv::test::SettingsWorld world;
    auto& settings = world.make();
    world.defaults->set("privacySettingBlockContent", true);
    world.defaults->set("environment", "x");
    settings.favorites().add(CacheId{"DE", LocationGroup::general, 0});
    settings.setBatchSize(20);
    // Drops the names posted while setting up, so that the next call returns what reset() posts.
    world.takePosted();

    settings.reset();
    EXPECT_FALSE(world.defaults->hasStoredValue("privacySettingBlockContent"));
    EXPECT_FALSE(world.defaults->hasStoredValue("environment"));
    EXPECT_FALSE(world.defaults->hasStoredValue("favorites"));
    EXPECT_EQ(world.takePosted(), std::vector<std::string>{"Favorites.ChangedNotification"});
    EXPECT_EQ(settings.batchSize(), 20) << "other preferences stay";

    hv::BundleInfo::overrideMain(hv::BundleInfo{"Halvane VPN", "", "1.0", "1"});
    settings.resetAllDefaults();
    EXPECT_EQ(settings.batchSize(), 20) << "without a bundle identifier nothing is removed";
    hv::BundleInfo::overrideMain(hv::BundleInfo{"Halvane VPN", "com.halvanelabs.halvanemac", "1.0", "1"});
    settings.resetAllDefaults();
    // The override holds for the whole process, so it is lifted before it can reach other tests.
    hv::BundleInfo::overrideMain(std::nullopt);
    EXPECT_EQ(world.defaults->storedSnapshot(), nlohmann::json::object());
    // Comes from the registered values, which are kept apart from the stored ones: the snapshot
    // above is already empty.
    EXPECT_EQ(world.defaults->boolean("checkForUpdates"), true) << "registered defaults stay";
}

struct FakeTrackers : hv::AnalyticsTrackers {
    std::vector<std::string> calls;
    // Held back, not called, so the test decides when the flush ends.
    std::function<void(std::vector<std::string>)> pendingFlush;
    void start() override { calls.push_back("start"); }
    void flush(std::function<void(std::vector<std::string>)> done) override {
        calls.push_back("flush");
        pendingFlush = std::move(done);
    }
    void stop() override { calls.push_back("stop"); }
};

TEST(SettingsLifecycle, TrackingConsentStartsOrFlushesAndStopsTheTrackers) {
    hv::test::SettingsWorld world;
    auto& settings = world.make();
    auto trackers = std::make_shared<FakeTrackers>();
    settings.setTrackers(trackers);
    std::vector<std::string> events;
    auto delayed = [&](std::string name) {
        // The first function sends the event, the second is told whether it was sent. `name` is
        // copied because the parameter is gone by the time they run.
        return hv::DelayedTrackingEvent{
            [&events, name] { events.push_back("track " + name); },
            [&events, name](bool sent) { events.push_back(name + (sent ? " sent" : " dropped")); }};
    };

    settings.delayedEvents = {delayed("a"), delayed("b")};
    bool completed = false;
    settings.setTrackingConsent(true, [&] { completed = true; });
    EXPECT_EQ(world.defaults->boolean("trackingConsent"), true);
    EXPECT_EQ(trackers->calls, std::vector<std::string>{"start"});
    EXPECT_EQ(events, (std::vector<std::string>{"track a", "a sent", "track b", "b sent"}));
    EXPECT_TRUE(settings.delayedEvents.empty());
    EXPECT_TRUE(completed);

    trackers->calls.clear();
    events.clear();
    completed = false;
    settings.delayedEvents = {delayed("c")};
    settings.setTrackingConsent(false, [&] { completed = true; });
    EXPECT_EQ(world.defaults->boolean("trackingConsent"), false);
    EXPECT_FALSE(completed) << "waits for the flush";
    // Ends the flush with an error; stop() and the completion still follow, so a failed upload
    // cannot hold up the refusal.
    trackers->pendingFlush({"upload failed"});
    EXPECT_EQ(trackers->calls, (std::vector<std::string>{"flush", "stop"}));
    // There is no "track c": without consent a delayed event is not sent, only told that it was
    // dropped.
    EXPECT_EQ(events, std::vector<std::string>{"c dropped"});
    EXPECT_TRUE(settings.delayedEvents.empty());
    EXPECT_TRUE(completed);
}

}  // namespace
