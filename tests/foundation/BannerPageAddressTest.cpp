/*
 * Checks how a banner is chosen, addressed and placed. BannerTargeting turns user and usage values
 * into a map of parameters, encodedBannerParameters makes one Base64 text of it, and
 * bannerPageAddress puts that text and a zone id into the page address. BannerZones maps between
 * zones and ids, and the placement functions compute where the window goes, in coordinates that
 * run upwards or downwards. The expected strings include spellings and escapes that have to match
 * character for character.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/BannerPageAddress.h"
#include "foundation/BannerTargeting.h"
#include "foundation/BannerZones.h"

namespace hv {
namespace {

// Encoding has two steps: percent-escape names and values and join them as name=value with &, then
// take Base64 of the whole. For a and "b c" the text before Base64 is a=b%20c. The parameters sit
// in a std::map, so pairs come out sorted by name and the result does not depend on insertion
// order.
TEST(BannerPageAddress, ParametersEncodeAsBase64OfTheQueryText) {
    struct Row {
        const char* label;
        std::map<std::string, std::string> parameters;
        std::string encoded;
    };
    const std::vector<Row> rows = {
        {"empty map", {}, ""},
        {"blank as %20", {{"a", "b c"}}, "YT1iJTIwYw=="},
        {"names with blanks too",
         {{"Country", "DE"}, {"Days Left", "unknown"}},
         "Q291bnRyeT1ERSZEYXlzJTIwTGVmdD11bmtub3du"},
        // "a=x&y=z" as it stands: & and = are allowed in a query.
        {"& and = stay", {{"a", "x&y=z"}}, base64Encoded("a=x&y=z")},
        {"non-ASCII as upper-case escapes", {{"c", "ü"}}, base64Encoded("c=%C3%BC")},
        {"reserved kept, others escaped",
         {{"k", "/?:@!$'()*+,;~#%\""}},
         base64Encoded("k=/?:@!$'()*+,;~%23%25%22")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(encodedBannerParameters(row.parameters), row.encoded);
    }
}

TEST(BannerPageAddress, AddressPlacesZoneAndEncodedTextAsTheyAre) {
    EXPECT_EQ(bannerPageAddress("banners.test", 445, ""),
              "https://banners.test/html/popup.html?zoneid=445&params=");
    // The address function inserts both arguments unchanged: a negative zone keeps its sign, and
    // +, / and = are not escaped again. Callers must pass text that is already encoded.
    EXPECT_EQ(bannerPageAddress("h", -3, "a+/b=="), "https://h/html/popup.html?zoneid=-3&params=a+/b==");
    // These two bytes produce both + and /, which pins the standard Base64 alphabet with padding
    // as opposed to the URL variant that uses - and _.
    EXPECT_EQ(base64Encoded("\xfb\xff"), "+/8=");
}

TEST(BannerWindowPlacement, OriginsWithinTheVisibleFrame) {
    using Kind = BannerPosition::Kind;
    // A visible frame that does not start at 0,0 (a panel on the left and one at the bottom).
    const BannerRect frame{100, 40, 1820, 1000};
    // The origin is the window's lower-left corner with y growing upwards, for a window of
    // 640x300. Top means y = 40 + 1000 - 300 = 740, and right means x = 100 + 1820 - 640 = 1280. A
    // custom position is taken as it is, without adding the frame's offset or clamping to it, so
    // 7, -9 stays outside the frame.
    struct Row {
        const char* label;
        BannerPosition position;
        std::pair<double, double> origin;
    };
    const std::vector<Row> rows = {
        {"custom", {Kind::custom, 7, -9}, {7, -9}},
        {"center is the frame's middle", {Kind::center}, {100 + (1820 - 640) / 2.0, 40 + (1000 - 300) / 2.0}},
        {"leftBottom", {Kind::leftBottom}, {100, 40}},
        {"leftTop", {Kind::leftTop}, {100, 740}},
        {"rightBottom", {Kind::rightBottom}, {1280, 40}},
        {"rightTop", {Kind::rightTop}, {1280, 740}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(bannerWindowOrigin(row.position, 640, 300, frame), row.origin);
        // Without a visible frame each kind ends at 0,0, even a custom position that would not
        // need the frame.
        EXPECT_EQ(bannerWindowOrigin(row.position, 640, 300, std::nullopt),
                  (std::pair<double, double>{0, 0}));
    }
}

TEST(BannerWindowPlacement, YDownDesktopFramesMirrorTheYUpOrigins) {
    using Kind = BannerPosition::Kind;
    // A 1920x1080 screen with a 30-point top panel.
    const BannerRect screen{0, 0, 1920, 1080};
    // Here y grows downwards, so the panel shows up as a start at 30 and the area ends at the
    // screen's lower edge.
    const BannerRect available{0, 30, 1920, 1050};
    // The mirrored y is screen height minus the upward origin minus window height. Right top has
    // the upward origin 1050 - 300 = 750, so 1080 - 750 - 300 = 30, directly below the panel. Left
    // bottom gives 1080 - 0 - 300 = 780.
    EXPECT_EQ(bannerWindowFrame({Kind::rightTop}, 640, 300, available, screen),
              (BannerRect{1280, 30, 640, 300}));
    EXPECT_EQ(bannerWindowFrame({Kind::leftBottom}, 640, 300, available, screen),
              (BannerRect{0, 780, 640, 300}));
    // The upward origin is (1050 - 300) / 2 = 375, which mirrors to 1080 - 375 - 300 = 405. This
    // centres the window in the available area, 15 points below the middle of the screen.
    EXPECT_EQ(bannerWindowFrame({Kind::center}, 640, 300, available, screen),
              (BannerRect{640, 405, 640, 300}));
    // Custom: lower-left corner 10 points above the screen's lower edge.
    EXPECT_EQ(bannerWindowFrame({Kind::custom, 20, 10}, 640, 300, available, screen),
              (BannerRect{20, 770, 640, 300}));
    // The fallback is the final frame position and is not mirrored; mirroring 0 would have given
    // 780.
    EXPECT_EQ(bannerWindowFrame({Kind::rightTop}, 640, 300, std::nullopt, screen),
              (BannerRect{0, 0, 640, 300}));
}

TEST(BannerTargeting, DefaultsWithoutUserKeepTheServiceSpellings) {
    BannerTargeting targeting;
    targeting.osVersion = "Debian 12";
    targeting.randomId = "17";
    // Comparing the whole map also catches an added or dropped key. Plan_Type and Product_ID
    // default to "unkown" while the others use "unknown", and some names contain blanks where
    // others have underscores; changing either would alter what is sent.
    const std::map<std::string, std::string> expected{{"Connection_attempts", "0"},
                                                      {"Successful_connections", "0"},
                                                      {"Client_Language", "unknown"},
                                                      {"Country", "unknown"},
                                                      {"os_version", "Debian 12"},
                                                      {"Plan_ID", "unknown"},
                                                      {"Plan_Type", "unkown"},
                                                      {"Product_ID", "unkown"},
                                                      {"Application_launches", "0"},
                                                      {"Autorenewal Disabled", "unknown"},
                                                      {"Days Left", "unknown"},
                                                      {"App Version", "unknown"},
                                                      {"rid", "17"}};
    EXPECT_EQ(targeting.parameters(), expected);
}

TEST(BannerTargeting, UserValues) {
    struct Row {
        const char* label;
        bool isFree, active, canceled;
        std::string planType, autorenewalDisabled;
    };
    // isFree is decided first, so a free plan is "free" whether active or not. Otherwise an active
    // subscription is "paid", and an inactive one falls back to the default spelling. Autorenewal
    // Disabled follows canceled alone.
    const std::vector<Row> rows = {
        {"free plan, inactive", true, false, false, "free", "false"},
        {"free plan, active", true, true, true, "free", "true"},
        {"paid plan, active", false, true, false, "paid", "false"},
        {"paid plan, inactive", false, false, true, "unkown", "true"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        BannerTargeting targeting;
        targeting.connectionAttempts = 12;
        targeting.successfulConnections = 9;
        targeting.applicationLaunches = 3;
        targeting.language = "de";
        targeting.region = "AT";
        // The build number is what goes out as "App Version", just as region supplies "Country".
        targeting.appBuild = "42";
        api::User user;
        user.subscription.product.id = 7;
        user.subscription.product.plan.id = 31;
        user.subscription.product.plan.isFree = row.isFree;
        user.subscription.active = row.active;
        user.subscription.daysLeft = -2;
        // Only the presence of a cancellation date matters, so a default-constructed one is
        // enough.
        if (row.canceled) user.subscription.canceled = api::Date{};
        targeting.user = user;
        const auto p = targeting.parameters();
        EXPECT_EQ(p.at("Plan_Type"), row.planType);
        EXPECT_EQ(p.at("Autorenewal Disabled"), row.autorenewalDisabled);
        EXPECT_EQ(p.at("Plan_ID"), "31");
        EXPECT_EQ(p.at("Product_ID"), "7");
        // Negative days are passed on as they are and not clamped to zero.
        EXPECT_EQ(p.at("Days Left"), "-2");
        EXPECT_EQ(p.at("Connection_attempts"), "12");
        EXPECT_EQ(p.at("Successful_connections"), "9");
        EXPECT_EQ(p.at("Application_launches"), "3");
        EXPECT_EQ(p.at("Client_Language"), "de");
        EXPECT_EQ(p.at("Country"), "AT");
        EXPECT_EQ(p.at("App Version"), "42");
    }
}

TEST(BannerZones, ZoneRecordsAndLookups) {
    using Zone = BannerZones::Zone;
    // Raw values outside the known zones, above or below, give nullopt.
    EXPECT_EQ(BannerZones::zoneFromRaw(3), Zone::afterDisconnect);
    EXPECT_EQ(BannerZones::zoneFromRaw(4), std::nullopt);
    EXPECT_EQ(BannerZones::zoneFromRaw(-1), std::nullopt);
    EXPECT_EQ(BannerZones::zoneName(Zone::afterConnect), "afterConnect");

    const BannerZones::BannerZone zone{Zone::beforeConnect, 444};
    EXPECT_EQ(zone.toJson().dump(), R"({"zone":1,"zoneId":444})");
    EXPECT_EQ(BannerZones::BannerZone::fromJson(zone.toJson()), zone);
    // A record is rejected as a whole when its zone is unknown, and also when the id is a string:
    // "1" is not converted to a number.
    EXPECT_EQ(BannerZones::BannerZone::fromJson(nlohmann::json::parse(R"({"zone":4,"zoneId":1})")),
              std::nullopt);
    EXPECT_EQ(BannerZones::BannerZone::fromJson(nlohmann::json::parse(R"({"zone":1,"zoneId":"1"})")),
              std::nullopt);

    // The order is startup, beforeConnect, afterConnect, afterDisconnect. The ids do not rise in
    // that order, so a mixed-up pair would show in the lookups.
    const BannerZones live{445, 444, 442, 443};
    EXPECT_EQ(live.zoneWithId(442), Zone::afterConnect);
    EXPECT_EQ(live.zoneWithId(445), Zone::startup);
    EXPECT_EQ(live.zoneWithId(1), std::nullopt);
    EXPECT_EQ(live.id(Zone::afterDisconnect), 443);
    // With only three of the four ids the result is nullopt, not a partly filled set.
    EXPECT_EQ(BannerZones::fromJson(
                  nlohmann::json::parse(R"({"_startup":1,"_beforeConnect":2,"_afterConnected":3})")),
              std::nullopt);
}

}  // namespace
}  // namespace hv
