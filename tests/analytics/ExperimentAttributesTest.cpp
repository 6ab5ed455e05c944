/*
 * Tests the values offered to experiments and where they come from: the feedback form's settings,
 * the ordered attribute list built from a user and a set of facts, the day count since sign-up,
 * version parsing, and the facts read from a running application. The attribute tests fill in the
 * facts by hand, including the current time, so they need no preferences or clock. The last test
 * gathers them from real settings kept in temporary files. Day counts depend on the local time
 * zone, so their fixture fixes one.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "analytics/ExperimentationAttributes.h"
#include "analytics/FeedbackConfiguration.h"
#include "analytics/OperatingSystemVersion.h"
#include "foundation/ClientEnviroment.h"
#include "foundation/HVConstants.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/secret/FileSecretStore.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

namespace hv::analytics {
namespace {

using Json = nlohmann::json;

TEST(FeedbackConfigurationTest, NeedsAllFourTextsAndAnAbsoluteUrl) {
    const Json full = {
        {"url", "https://support.example/form"}, {"email", "e"}, {"csi", "code"}, {"os", "mac"}};
    struct Row {
        const char* name;
        Json dictionary;
        bool ok;
    };
    // This helper and the next change a single key in a copy of the valid dictionary, so a refused
    // row can have only that one cause.
    auto without = [&](const char* key) {
        Json d = full;
        d.erase(key);
        return d;
    };
    auto with = [&](const char* key, Json value) {
        Json d = full;
        d[key] = std::move(value);
        return d;
    };
    const std::vector<Row> rows = {
        {"all four", full, true},
        {"other keys ignored", with("extra", 1), true},
        {"os missing", without("os"), false},
        {"csi missing", without("csi"), false},
        {"email not text", with("email", 3), false},
        {"url not a URL", with("url", "support form"), false},
        {"url relative", with("url", "/form"), false},
        {"url not text", with("url", true), false},
        {"the flag's default, an empty object", Json::object(), false},
        {"not an object", Json::array({full}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FeedbackConfiguration::fromDictionary(row.dictionary).has_value(), row.ok);
    }
    const auto configuration = FeedbackConfiguration::fromDictionary(full);
    ASSERT_TRUE(configuration);
    // The payload keeps all four texts, the URL included, and must come back equal from a round
    // trip through JSON.
    EXPECT_EQ(configuration->payload.toJson(), full);
    EXPECT_EQ(FeedbackConfiguration::Payload::fromJson(full), configuration->payload);
}

class AttributesTest : public ::testing::Test {
  protected:
    // Makes the C library read TZ again. The member tz_ is constructed before SetUp() runs, so the
    // variable is already set at this point.
    void SetUp() override { ::tzset(); }
    void TearDown() override { ::tzset(); }
    // Central European time with its summer time, without the time-zone database.
    hv::test::ScopedEnv tz_{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"};
};

WallTime localTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    fields.tm_year = y - 1900;
    fields.tm_mon = mo - 1;
    fields.tm_mday = d;
    fields.tm_hour = h;
    fields.tm_min = mi;
    fields.tm_sec = s;
    // Lets mktime decide from the zone's rules whether summer time applies. A fixed 0 would move
    // every summer date by an hour.
    fields.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

TEST_F(AttributesTest, TheTwentyTwoAttributesInOrderWithTheirTypes) {
    api::User user;
    user.creationDate = "2024-03-29 12:00:00";
    user.subscription.type = "stripe";
    user.subscription.daysLeft = 27;
    user.subscription.canceled = api::dateSince1970(1'711'000'000);
    user.subscription.product.id = 34;
    user.subscription.product.months = 12;
    user.subscription.product.plan.id = 12;
    user.subscription.product.plan.isFree = false;

    ExperimentationFacts facts;
    facts.osVersion = "12.0.0";
    facts.locale = LocaleInfo{"de", "AT"};
    facts.bundle = BundleInfo{"Halvane VPN", "com.halvanelabs.halvanemac", "8.1", "801"};
    facts.eventTracking = TrackingProject::Event::beta;
    // The five counts all differ, so two facts that were mixed up would show in the result.
    facts.appLaunches = 15;
    facts.daysSinceInstall = 40;
    facts.connectionAttempts = 9;
    facts.successfulConnections = 7;
    facts.failedConnections = 2;
    // Two calendar days later at the same wall-clock time, across the switch to summer time.
    facts.now = localTime(2024, 3, 31, 12, 0, 0);

    // The comparison covers position, key, value and type, hence the explicit std::string and
    // std::int64_t. The user was created on 29 March at noon, 47 real hours before now, and still
    // counts 2 days. The values of os, partners_id and device_type come from neither the user nor
    // the facts.
    const ExperimentAttributes expected = {
        {"os", std::string("macOS")},
        {"os_version", std::string("12.0.0")},
        {"os_region", std::string("AT")},
        {"app_version", std::string("8.1")},
        {"app_build_number", std::string("801")},
        {"app_language", std::string("de")},
        {"environment", std::string("Beta")},
        {"partners_id", std::int64_t{1}},
        {"device_type", std::string("Mac")},
        {"app_launches", std::int64_t{15}},
        {"app_days_since_install", std::int64_t{40}},
        {"plan_type", std::string("paid")},
        {"plan_id", std::int64_t{12}},
        {"product_id", std::int64_t{34}},
        {"payment_provider_id", std::string("stripe")},
        {"subscription_days_left", std::int64_t{27}},
        {"subscription_cancelled", api::dateSince1970(1'711'000'000)},
        {"user_days_since_created", std::int64_t{2}},
        {"plan_runtime_months", std::int64_t{12}},
        {"app_vpn_connection_attempts", std::int64_t{9}},
        {"app_vpn_connection_ok", std::int64_t{7}},
        {"app_vpn_connection_failed", std::int64_t{2}},
    };
    EXPECT_EQ(experimentationAttributes(user, facts), expected);
}

TEST_F(AttributesTest, FallbacksForAbsentValues) {
    api::User user;  // free plan, no cancellation, no months, empty creation date
    user.subscription.product.plan.isFree = true;
    ExperimentationFacts facts;
    facts.locale = LocaleInfo{"en", std::nullopt};
    facts.bundle = BundleInfo{"Halvane VPN", "", "", "801"};
    facts.now = localTime(2024, 5, 1, 9, 0, 0);

    std::map<std::string, ExperimentAttributeValue> values;
    // A map allows lookup by key where order is not of interest. emplace skips a repeated key, so
    // a duplicate would not count towards the 22 below.
    for (const auto& [key, value] : experimentationAttributes(user, facts)) values.emplace(key, value);
    ASSERT_EQ(values.size(), 22u);
    EXPECT_EQ(values.at("os_region"), ExperimentAttributeValue(std::string()));
    EXPECT_EQ(values.at("app_version"), ExperimentAttributeValue(std::string()));
    EXPECT_EQ(values.at("environment"), ExperimentAttributeValue(std::string("Live")));
    EXPECT_EQ(values.at("app_days_since_install"), ExperimentAttributeValue(std::int64_t{0}));
    EXPECT_EQ(values.at("plan_type"), ExperimentAttributeValue(std::string("free")));
    // This attribute changes its type: a date when the subscription was cancelled, the Boolean
    // false when it was not. A reader has to handle both.
    EXPECT_EQ(values.at("subscription_cancelled"), ExperimentAttributeValue(false));
    EXPECT_EQ(values.at("user_days_since_created"), ExperimentAttributeValue(std::int64_t{0}));
    EXPECT_EQ(values.at("plan_runtime_months"), ExperimentAttributeValue(std::int64_t{0}));

    facts.eventTracking = TrackingProject::Event::dev;
    // Index 6 is the environment's place in the fixed order, so inserting an attribute before it
    // moves this check.
    EXPECT_EQ(experimentationAttributes(user, facts)[6].second, ExperimentAttributeValue(std::string("Dev")));
}

TEST_F(AttributesTest, DaysSinceCreatedCountsLocalCalendarDays) {
    const WallTime now = localTime(2024, 4, 1, 12, 0, 0);
    struct Row {
        const char* created;
        std::int64_t days;
    };
    // A day counts once its wall-clock time is reached: 12:00:01 yesterday gives 0, 12:00:00 gives
    // 1. The year back to April 2023 contains 29 February, hence 366, and a date in the future is
    // negative. An impossible date, a T separator, a one-digit month or hour 24 gives 0, the same
    // as today.
    const std::vector<Row> rows = {
        {"2024-04-01 12:00:00", 0},   {"2024-03-31 12:00:01", 0},  {"2024-03-31 12:00:00", 1},
        {"2024-03-30 12:00:00", 2},  // a 23-hour day in between still counts
        {"2023-04-01 12:00:00", 366}, {"2024-04-02 12:00:00", -1}, {"", 0},
        {"2024-02-30 10:00:00", 0},   {"2024-04-01T10:00:00", 0},  {"2024-4-01 10:00:00", 0},
        {"2024-04-01 24:00:00", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.created);
        EXPECT_EQ(daysSinceCreated(row.created, now), row.days);
    }
}

TEST(OperatingSystemVersionTest, ThreeNumbersFromTheDistributionOrKernelVersion) {
    struct Row {
        const char* text;
        const char* version;
    };
    // Up to three leading numbers are kept and missing ones become 0. Each is read as a number, so
    // 04 turns into 4, and whatever follows is cut off.
    for (const auto& row : std::vector<Row>{{"12", "12.0.0"},
                                            {"22.04", "22.4.0"},
                                            {"6.1.0-18-amd64", "6.1.0"},
                                            {"1.2.3.4", "1.2.3"},
                                            {"", "0.0.0"},
                                            {"bookworm", "0.0.0"}}) {
        EXPECT_EQ(OperatingSystemVersion::parse(row.text).versionString(), row.version) << row.text;
    }
    // The quotes are removed from the value. Without a VERSION_ID line the result is empty, which
    // parse() turns into 0.0.0.
    EXPECT_EQ(OperatingSystemVersion::versionIdOf("NAME=\"Debian\"\nVERSION_ID=\"12\"\nID=debian\n"), "12");
    EXPECT_EQ(OperatingSystemVersion::versionIdOf("ID=arch\n"), "");
    EXPECT_NE(OperatingSystemVersion::current().versionString(), "0.0.0");
}

TEST(ExperimentationFactsTest, ReadTheChannelInstallDayAndCountersOfTheRunningApplication) {
    hv::test::TempDir dir;
    hv::test::VirtualRunLoop loop;
    // The store is shared by the process, so it is set before Settings is built and withdrawn only
    // after the inner block has destroyed it.
    SecretStore::setShared(std::make_shared<FileSecretStore>(dir / "secrets.json"));
    UserDefaults defaults(dir / "prefs.json");
    defaults.set("connectionAttemptsTotal", 9);
    defaults.set("totalSuccesfullConnections", 7);
    defaults.set("totalUnsuccesfullConnections", 2);
    NotificationCenter center;
    {
        Settings settings(defaults, center, loop.clock(), &loop.loop());  // first launch: installed today
        // Written once Settings exists, so nothing its construction stores can replace the 4.
        defaults.set("appLaunches", 4);
        settings.setCurrentChannelConfiguration(HVConstants::betaEnvironment());
        const auto facts = ExperimentationFacts::current(settings, defaults, loop.clock().now());
        EXPECT_EQ(facts.eventTracking, TrackingProject::Event::beta);
        // The day of installation already counts as day 1, while facts that were never filled in
        // report 0.
        EXPECT_EQ(facts.daysSinceInstall, 1);
        EXPECT_EQ(facts.appLaunches, 4);
        EXPECT_EQ(facts.connectionAttempts, 9);
        EXPECT_EQ(facts.successfulConnections, 7);
        EXPECT_EQ(facts.failedConnections, 2);
        // Build and system version depend on the machine, so they are compared with their live
        // sources and not with fixed texts.
        EXPECT_EQ(facts.bundle.build, BundleInfo::main().build);
        EXPECT_EQ(facts.osVersion, OperatingSystemVersion::current().versionString());
    }
    SecretStore::setShared(nullptr);
}

}  // namespace
}  // namespace hv::analytics
