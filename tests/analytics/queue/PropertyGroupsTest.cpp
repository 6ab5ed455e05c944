// The values the property groups compute, table by table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/TrackingDefaults.h"
#include "analytics/TrackingDefaultsOperations.h"
#include "analytics/TrackingPropertyGroups.h"
#include "analytics/TrackingSources.h"
#include "platform/BundleInfo.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

namespace hv::analytics {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using P = TrackingProperty;
using C = CustomTrackingProperty;

// Compares the values that the property groups and the custom properties compute with fixed
// inputs. The groups read process-wide state: the standard user defaults, the tracking sources,
// the tracking defaults and the bundle information. The fixture replaces these before each test.
// Creating a group through make already fills its event and people properties, so inputs must be
// in place first; update() then recomputes them in the same maps, where some values are replaced,
// some removed and some kept. Time comes from the virtual loop's clock.
class PropertyGroupsTest : public ::testing::Test {
  protected:
    // The sources are copied to saved_ before they are cleared, so TearDown can put them back.
    // TrackingDefaults starts blank here, which keeps values set by one test out of the next.
    void SetUp() override {
        UserDefaults::setStandard(defaults_);
        saved_ = TrackingSources::shared();
        TrackingSources::shared() = TrackingSources{};
        TrackingDefaults::shared() = TrackingDefaults{};
        BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "com.halvanelabs.halvanemac", "1.5.3", "42"});
    }
    // Removes the bundle override and the standard defaults as well, since both are global and
    // would otherwise outlast the fixture that owns the preferences.
    void TearDown() override {
        TrackingSources::shared() = saved_;
        BundleInfo::overrideMain(std::nullopt);
        UserDefaults::setStandard(nullptr);
    }
    // Builds a new value provider for each call, so a test can change the defaults or the clock
    // and read the effect at once.
    CustomPropertyValue custom(C property) { return TrackingCustomPropertyValues().value(property); }

    hv::test::VirtualRunLoop loop_;
    hv::test::TempDir dir_;
    // Declared after dir_, because its initialiser needs the directory's path.
    std::shared_ptr<UserDefaults> defaults_ = std::make_shared<UserDefaults>(dir_ / "preferences.json");
    TrackingSources saved_;
};

TEST(TimeZoneTextTest, Table) {
    // Offsets are in seconds. 19800 is 5 h 30 min and gives "UTC+5:30", but 20700 is 5 h 45 min
    // and gives "UTC+5": the quarter hours are dropped. -3599 has no full hour, so it gives
    // "UTC+0".
    const std::vector<std::pair<std::int64_t, std::string>> table = {
        {7200, "UTC+2"},  {0, "UTC+0"},     {-18000, "UTC-5"},   {19800, "UTC+5:30"}, {-12600, "UTC-3:30"},
        {20700, "UTC+5"}, {-3600, "UTC-1"}, {-1800, "UTC+0:30"}, {-3599, "UTC+0"},    {34200, "UTC+9:30"}};
    for (const auto& [offset, text] : table)
        EXPECT_EQ(EnvironmentPropertyGroup::timeZoneText(offset), text) << offset;
}

TEST_F(PropertyGroupsTest, FeaturesEnabledAndTimestamps) {
    struct Case {
        const char* name;
        // No value means that the key is removed from the defaults, which is different from
        // storing a list without entries.
        std::optional<nlohmann::json> stored;
        std::string text;
    };
    // A missing key and a list with a non-string element both give the text "null". Unknown names
    // and repeats are dropped. The last case stores Compressor first and gets Ad-Blocker first, so
    // the text does not follow the stored order.
    for (const auto& c :
         {Case{"absent", std::nullopt, "null"},
          Case{"duplicate and unknown", nlohmann::json{"Anti-Malware", "Nope", "Anti-Malware"},
               "Anti-Malware"},
          Case{"a number", nlohmann::json{1, "Ad-Blocker"}, "null"},
          Case{"empty", nlohmann::json::array(), ""},
          Case{"two", nlohmann::json{"Compressor", "Ad-Blocker"}, "Ad-Blocker, Compressor"}}) {
        if (c.stored) {
            defaults_->set("featuresEnabled", *c.stored);
        } else {
            // The cases share one defaults object, so an absent key has to be removed explicitly.
            defaults_->remove("featuresEnabled");
        }
        EXPECT_EQ(featuresEnabledText(featuresEnabled()), c.text) << c.name;
    }
    // The fraction is cut off, not rounded: 9.9 seconds gives 09.
    EXPECT_EQ(utcTimestamp(sys_days(year{2024} / 2 / 29) + 23h + 5min + 9s + 900ms), "2024-02-29T23:05:09");
    defaults_->set("totalSecureHotspotsProtected", 3);
    defaults_->set("totalUnsecureHotspotsProtected", 4);
    resetHotspotCounters();
    // The reset removes the keys instead of storing zeros.
    EXPECT_FALSE(defaults_->hasStoredValue("totalSecureHotspotsProtected"));
    EXPECT_FALSE(defaults_->hasStoredValue("totalUnsecureHotspotsProtected"));
}

TEST_F(PropertyGroupsTest, EnvironmentGroup) {
    auto& sources = TrackingSources::shared();
    // The fourth field, the city, has no value here, and the group must then leave the city out.
    sources.userLocation = [] {
        return api::UserLocation{"1.2.3.4", "Austria", "AT", std::nullopt, 0.0, 0.0};
    };
    // The region feeds osCountry, which may differ from the country: here the locale says DE and
    // the location Austria.
    sources.locale = [] { return LocaleInfo{"de", "DE"}; };
    sources.gmtOffset = [](WallTime) { return std::int64_t{19800}; };
    sources.installCountry = [] { return std::optional<std::string>("AT"); };
    sources.installTime = [] {
        return std::optional<WallTime>(sys_days(year{2023} / 1 / 2) + 3h + 4min + 5s);
    };
    auto group = TrackingPropertyGroup::make<EnvironmentPropertyGroup>();
    // A reference to the group's own map, so after update() the same name shows the new values.
    const auto& e = group->eventProperties;
    EXPECT_EQ(e.at(P::appBuildNumber), "42");
    // The bundle is named "Halvane VPN", so this value is not the bundle name passed through.
    EXPECT_EQ(e.at(P::appName), "Halvane");
    EXPECT_EQ(e.at(P::appVersion), "1.5.3");
    EXPECT_EQ(e.at(P::country), "Austria");
    EXPECT_FALSE(e.contains(P::city));
    EXPECT_EQ(e.at(P::os), "Mac OS X");
    EXPECT_EQ(e.at(P::osCountry), "DE");
    EXPECT_EQ(e.at(P::timezone), "UTC+5:30");
    EXPECT_EQ(e.at(P::installCountry), "AT");
    // This time ends in Z, unlike the text from utcTimestamp.
    EXPECT_EQ(e.at(P::installTime), "2023-01-02T03:04:05Z");
    // The number is kept as text, so it is parsed before the range check. Both ends, 1 and 100,
    // are allowed.
    const auto randomId = std::stoi(e.at(P::randomId).get<std::string>());
    EXPECT_TRUE(randomId >= 1 && randomId <= 100);
    EXPECT_EQ(group->peopleProperties, e);
    EXPECT_FALSE(e.contains(P::architecture));

    // Without a stored location the country is "UNKNOWN"; an install country that goes away stays.
    sources.userLocation = nullptr;
    sources.installCountry = [] { return std::optional<std::string>(); };
    group->update();
    EXPECT_EQ(e.at(P::country), "UNKNOWN");
    EXPECT_EQ(e.at(P::installCountry), "AT");
}

TEST_F(PropertyGroupsTest, AttributionGroupsAndTheConversionPointCopy) {
    FeedbackItem item;
    item.clickData.conversionpoint = "cp";
    item.clickData.campaign = "";
    item.clickData.affiliate = "aff";
    item.clickData.channel = "ch";
    // Has to be set before the groups are made, because make does the first refresh.
    TrackingDefaults::shared().feedbackData = item;
    auto traffic = TrackingPropertyGroup::make<TrafficSourcePropertyGroup>();
    EXPECT_EQ(traffic->eventProperties.at(P::affiliateId), "aff");
    EXPECT_FALSE(traffic->eventProperties.contains(P::campaign)) << "an empty campaign is not sent";

    auto conversion = TrackingPropertyGroup::make<ConversionPropertyGroup>();
    EXPECT_EQ(conversion->eventProperties.at(P::conversionPoint), "cp");
    EXPECT_FALSE(conversion->eventProperties.contains(P::initialConversionPoint)) << "first refresh";
    // The first refresh copies the conversion point into the shared feedback data, but after the
    // group has read the initial one. The group therefore reports "cp" as the initial point one
    // refresh later.
    EXPECT_EQ(TrackingDefaults::shared().feedbackData->clickData.initial_conversionpoint, "cp");
    conversion->update();
    EXPECT_EQ(conversion->eventProperties.at(P::initialConversionPoint), "cp")
        << "from the second refresh on";
    EXPECT_EQ(conversion->peopleProperties.at(P::channel), "ch");

    // A campaign once reported stays when a later reply has none.
    TrackingDefaults::shared().feedbackData->clickData.campaign = "spring";
    // This refresh puts "spring" into the map; the next one has to leave it there.
    traffic->update();
    TrackingDefaults::shared().feedbackData->clickData.campaign = "";
    traffic->update();
    EXPECT_EQ(traffic->eventProperties.at(P::campaign), "spring");
}

TEST_F(PropertyGroupsTest, SubscriptionConnectionAndPeopleGroups) {
    api::User user;
    user.subscription.product.id = 7;
    user.subscription.product.months = 12;
    user.subscription.product.plan.id = 3;
    user.subscription.product.plan.isFree = false;
    std::optional<api::User> signedIn = user;
    // Captures the local variable by reference, so resetting it below signs the user out without
    // installing a new source.
    TrackingSources::shared().signedInUser = [&] { return signedIn; };
    auto subscription = TrackingPropertyGroup::make<SubscriptionPropertyGroup>();
    EXPECT_EQ(subscription->peopleProperties.at(P::planType), "paid");
    EXPECT_EQ(subscription->eventProperties.at(P::monthsSold), 12);
    signedIn.reset();
    subscription->update();
    EXPECT_TRUE(subscription->peopleProperties.empty()) << "signed out: gone from the people properties";
    EXPECT_EQ(subscription->eventProperties.at(P::planId), 3) << "the event properties keep the last user's";
    EXPECT_EQ(subscription->eventProperties.at(P::productId), 7);

    // The keys must be spelled exactly as the code under test reads them, including
    // "totalSuccesfullConnections".
    defaults_->set("connectionAttemptsTotal", 5);
    defaults_->set("totalSuccesfullConnections", 4);
    defaults_->set("appLaunches", 9);
    auto connection = TrackingPropertyGroup::make<ConnectionPropertyGroup>();
    EXPECT_EQ(connection->eventProperties.at(P::connectionSource), "unknown");
    EXPECT_EQ(connection->eventProperties.at(P::connectionType), "unknown");
    EXPECT_FALSE(connection->peopleProperties.contains(P::connectionType)) << "event only";
    EXPECT_EQ(connection->peopleProperties.at(P::connectionAttempts), 5);
    // Five attempts and four successes still give 0, so this is not computed as their difference.
    EXPECT_EQ(connection->eventProperties.at(P::unsuccesfullConnections), 0);
    EXPECT_EQ(connection->eventProperties.at(P::featuresEnabled), "null");
    // The portal's properties appear once portal data is set, as the update below shows.
    EXPECT_FALSE(connection->eventProperties.contains(P::streamingPortalName));
    TrackingDefaults::shared().connectionSource = ConnectionSource::favourities;
    TrackingDefaults::shared().streamingPortalData = StreamingPortalData{"Portal", "US"};
    connection->update();
    // The reported text is "favorites", whatever the spelling of the enumerator.
    EXPECT_EQ(connection->eventProperties.at(P::connectionSource), "favorites");
    EXPECT_EQ(connection->peopleProperties.at(P::targetCountry), "US");

    // Set before the group is made, because lastSeen is taken from the clock during the refresh.
    loop_.clock().setWall(sys_days(year{2023} / 5 / 6) + 7h + 8min + 9s);
    auto people = TrackingPropertyGroup::make<PeoplePropertyGroup>();
    EXPECT_TRUE(people->eventProperties.empty());
    EXPECT_EQ(people->peopleProperties.at(P::lastSeen), "2023-05-06T07:08:09");
    EXPECT_EQ(people->peopleProperties.at(P::applicationLaunches), 9);
}

TEST_F(PropertyGroupsTest, CustomValues) {
    auto& d = TrackingDefaults::shared();
    const auto start = loop_.clock().now();
    d.connectionAttemptStartedTime = start;
    // With a start but no established time the result is -1, not an absent value.
    EXPECT_EQ(custom(C::secondsToEstablishConnection).value, -1) << "not established yet";
    d.connectionEstablishedTime = start + 2500ms;
    // Rounded to the nearest second: 2.5 s gives 3, and 2.49 s below gives 2.
    EXPECT_EQ(custom(C::secondsToEstablishConnection).value, 3);
    d.connectionEstablishedTime = start + 2490ms;
    EXPECT_EQ(custom(C::secondsToEstablishConnection).value, 2);
    // Established at start + 2.49 s and terminated at start - 1 s makes -3.49 s, which rounds to
    // -3.
    d.connectionTerminatedTime = start - 1s;
    EXPECT_EQ(custom(C::secondsToConnectionTerminated).value, -3) << "negative when the end is older";
    // No failure time is stored: the seconds to failure run from the start of the attempt to the
    // current clock, here 10.
    loop_.clock().advance(10s);
    EXPECT_EQ(custom(C::secondsToFailConnection).value, 10);

    // With neither protocol stored, both properties give IKEv2.
    EXPECT_EQ(custom(C::vpnProtocolSelected).value, "IKEv2");
    EXPECT_EQ(custom(C::vpnProtocolUsed).value, "IKEv2");
    defaults_->set("lastUsedProtocol", "wireguard");
    defaults_->set("selectedProtocol", "ipsec");
    EXPECT_EQ(custom(C::vpnProtocolSelected).value, "IKEv2");
    // The last used protocol is reported here although another one is selected.
    EXPECT_EQ(custom(C::vpnProtocolUsed).value, "WireGuard®");
    defaults_->set("lastUsedProtocol", "bogus");
    defaults_->set("selectedProtocol", "openvpn");
    EXPECT_EQ(custom(C::vpnProtocolUsed).value, "Not Supported");

    defaults_->set("appLaunches", 4);
    d.connectionAdvancedErrorData = "adv";
    EXPECT_EQ(custom(C::advancedErrorData).value, 4);
    EXPECT_TRUE(custom(C::advancedErrorData).includePeople);
    EXPECT_EQ(custom(C::errorData).value, "adv");
    // Properties without data fall into two kinds: this one, the terms timestamp and the previous
    // view have no value at all, while others give a fallback such as false, "client" or 0.
    EXPECT_FALSE(custom(C::failReason).value);
    EXPECT_EQ(custom(C::trackingConsent).value, "yes");
    EXPECT_EQ(custom(C::udpPingWorked).value, false);
    EXPECT_EQ(custom(C::loginArea).value, "client");
    EXPECT_EQ(custom(C::dnsServer).value, "");
    EXPECT_FALSE(custom(C::termsOfServiceTimestamp).value);
    EXPECT_FALSE(custom(C::previousUiView).value);
    EXPECT_EQ(custom(C::signupFailedAttempts).value, 0);
    d.clickSource = ObjectClickedSource::myAccount;
    EXPECT_EQ(custom(C::clickSource).value, "My account");
}

}  // namespace
}  // namespace hv::analytics
