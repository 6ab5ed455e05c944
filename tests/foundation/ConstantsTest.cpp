/*
 * Checks the application's constants and the types that carry its configuration: lookup order,
 * environment presets and their JSON form, banner zones, update feeds, stored banner settings and
 * the displayed version. Tests that need outside state create it themselves, through a scoped
 * environment variable, a temporary directory or an override of the main bundle. Environment
 * presets are altered through copies, which relies on copies being independent, and one test
 * covers just that.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "foundation/BannerSettings.h"
#include "foundation/ClientConfiguration.h"
#include "foundation/ClientEnviroment.h"
#include "foundation/HVConstants.h"
#include "log/LogScrubber.h"
#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

using hv::ClientConfiguration;
using hv::ClientEnviroment;
using hv::HVConstants;

TEST(ClientConfiguration, FileWinsOverEnvironmentWhichWinsOverTheBuiltInValue) {
    EXPECT_EQ(ClientConfiguration::environmentName("consumerKey"), "HALVANE_CONSUMER_KEY");
    // Stays set for the whole test, which is why the configurations below without a usable file
    // answer "from-env".
    hv::test::ScopedEnv env("HALVANE_CONSUMER_KEY", "from-env");
    const ClientConfiguration withFile(nlohmann::json{{"consumerKey", "from-file"}, {"consumerSecret", 7}});
    EXPECT_EQ(withFile.value("consumerKey", "built-in"), "from-file");
    // The number 7 is skipped and the lookup goes on to the next source. Getting the built-in
    // value expects the variable that belongs to consumerSecret to be unset where the tests run.
    EXPECT_EQ(withFile.value("consumerSecret", "built-in"), "built-in")
        << "a value that is not text is ignored";
    // JSON that is not an object acts like an empty configuration and does not fail.
    const ClientConfiguration empty(nlohmann::json("not an object"));
    EXPECT_EQ(empty.value("consumerKey", "built-in"), "from-env");
    EXPECT_EQ(empty.value("eventTrackingDevToken", "built-in"), "built-in");

    hv::test::TempDir dir;
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before load reads it.
    std::ofstream(dir / "client.json") << R"({"consumerKey": "k"})";
    EXPECT_EQ(ClientConfiguration::load(dir / "client.json").value("consumerKey", "x"), "k");
    EXPECT_EQ(ClientConfiguration::load(dir / "missing.json").value("consumerKey", "x"), "from-env");
}

TEST(HVConstants, BuiltInSecretsAreDefaultsAndNeverReachALog) {
    EXPECT_EQ(HVConstants::consumerSecret(), "4c69d6059f9d40bdea754b58fb5b7904");
    EXPECT_EQ(HVConstants::dipApiAuthorization(), "hv_api_client_tq7kx2mbw9rj4pz6nd8fy3lc");
    EXPECT_EQ(HVConstants::liveApiUrl().dipApi()->auth(), HVConstants::dipApiAuthorization());
    EXPECT_EQ(HVConstants::filterIds().cities.allStatistics, 144);
    EXPECT_EQ(HVConstants::filterIds().defaultFavorites, 52);
    // Comes before the loop so that scrubbing is checked with the secrets registered.
    HVConstants::registerSecrets();
    for (const auto& secret : HVConstants::secrets()) {
        // The secret is placed inside other text, so scrubbing has to find it within a line and
        // not only when it is the whole line.
        const auto scrubbed = hv::obfuscateSensitiveData("value=" + secret + ";");
        EXPECT_EQ(scrubbed.find(secret), std::string::npos) << scrubbed;
    }
}

TEST(ClientEnviroment, RoundTripsAndRejectsIncompleteOrOutOfRangeData) {
    auto configuration = HVConstants::betaEnvironment();
    // Set explicitly so that the number in the JSON is known: liveRC has the raw value 4.
    configuration.feed = hv::UpdateFeed::liveRC;
    const auto json = configuration.toJson();
    EXPECT_EQ(json.at("feed"), 4);
    // Compared as text, so the key order counts too. Sorted by name, _afterConnected would come
    // first instead of _startup.
    EXPECT_EQ(json.at("bannerZones").dump(),
              R"({"_startup":437,"_beforeConnect":436,"_afterConnected":434,"_afterDisconnect":435})");
    const auto decoded = ClientEnviroment::fromData(json.dump());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->toJson(), json);

    // Each case breaks one thing in otherwise valid data, so a rejection can be traced to that
    // field. Feed 5 is just past liveRC, which is 4.
    for (const auto& [what, change] :
         std::vector<std::pair<std::string, std::function<void(nlohmann::json&)>>>{
             {"feed 5", [](auto& j) { j["feed"] = 5; }},
             {"eventTracking 3", [](auto& j) { j["eventTracking"] = 3; }},
             {"serviceQualitytracking missing", [](auto& j) { j.erase("serviceQualitytracking"); }},
             {"banner zone as text", [](auto& j) { j["bannerZones"]["_startup"] = "437"; }},
             {"apiUrl without dipApi", [](auto& j) { j["apiUrl"].erase("dipApi"); }},
         }) {
        // Parsed again for each case, so one change does not carry over to the next. This also
        // yields the plain nlohmann::json that the change functions take.
        auto broken = nlohmann::json::parse(json.dump());
        change(broken);
        EXPECT_FALSE(ClientEnviroment::fromData(broken.dump())) << what;
    }
    EXPECT_FALSE(ClientEnviroment::fromData(std::nullopt));
    EXPECT_FALSE(ClientEnviroment::fromData("{"));
}

// The descriptors behind apiUrl are reached through a pointer-like api(), so a copy that shared
// them would carry a new host back into the preset. Copying must duplicate them.
TEST(ClientEnviroment, ACopyNeverChangesThePreset) {
    auto copy = HVConstants::liveEnvironment();
    copy.feed = hv::UpdateFeed::dev;
    copy.apiUrl.api()->setHost("beta.example");
    const auto preset = HVConstants::liveEnvironment();
    EXPECT_EQ(preset.feed, hv::UpdateFeed::live);
    EXPECT_NE(preset.apiUrl.api()->host(), "beta.example");

    ClientEnviroment second = copy;
    second.apiUrl.api()->setHost("other.example");
    EXPECT_EQ(copy.apiUrl.api()->host(), "beta.example") << "copies do not share descriptors";
}

// The host decides the zones: the beta host gives beta zones, the staging and dev hosts give dev
// zones, and others give live zones. Matching is case-sensitive, so "Beta.example" is live. With a
// metaproxy set, even the beta host gets live zones.
TEST(ClientEnviroment, BannerZonesFollowTheApiHost) {
    struct Row {
        const char* host;
        std::optional<std::string> metaproxy;
        hv::BannerZones expected;
    } rows[] = {
        {"beta-api.example", std::nullopt, HVConstants::betaBannerZones},
        {"staging.example", std::nullopt, HVConstants::devBannerZones},
        {"dev.example", std::nullopt, HVConstants::devBannerZones},
        {"Beta.example", std::nullopt, HVConstants::liveBannerZones},
        {"api.example", std::nullopt, HVConstants::liveBannerZones},
        {"beta-api.example", "203.0.113.5", HVConstants::liveBannerZones},
    };
    for (const auto& row : rows) {
        auto configuration = HVConstants::liveEnvironment();
        configuration.apiUrl.api()->setHost(row.host);
        configuration.apiUrl.api()->setMetaproxy(row.metaproxy);
        // Cleared first, so the zones compared below can only come from the update and not from
        // the preset.
        configuration.bannerZones = {};
        configuration.updateBannerZonesForApi();
        EXPECT_EQ(configuration.bannerZones, row.expected) << row.host;
    }
}

TEST(UpdateFeed, EveryFeedHasAnHttpsAddressAndRawValuesAreChecked) {
    for (auto feed : HVConstants::updateFeeds()) {
        const auto address = hv::url(feed);
        ASSERT_TRUE(address);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // check.
        EXPECT_EQ(address->rfind("https://", 0), 0u);
    }
    // Cuts the address at "/mac" so that the check covers the path and not the host.
    EXPECT_EQ(hv::url(hv::UpdateFeed::betaRC)->substr(hv::url(hv::UpdateFeed::betaRC)->find("/mac")),
              "/mac/updates/v7/beta/halvane_mac_update_rc_v3.inf");
    EXPECT_EQ(hv::updateFeedFromRawValue(4), hv::UpdateFeed::liveRC);
    EXPECT_FALSE(hv::updateFeedFromRawValue(5));
}

// One entry that is not text, here count, makes the whole dictionary read as empty, including the
// valid "seen". The next set then stores only what is in memory, so both old entries are gone.
TEST(BannerSettings, AMixedDictionaryReadsEmptyAndTheNextWriteReplacesIt) {
    hv::test::TempDir dir;
    hv::UserDefaults defaults(dir / "prefs.json");
    defaults.set("BannerSettings", {{"seen", "yes"}, {"count", 3}});
    hv::BannerSettings mixed(defaults);
    EXPECT_TRUE(mixed.settings.empty());
    mixed.set("seen", "no");
    // A second object on the same defaults shows what was stored, not what the first one holds in
    // memory.
    hv::BannerSettings reread(defaults);
    EXPECT_EQ(reread.settings, (std::map<std::string, std::string>{{"seen", "no"}}));
}

// The build number appears in brackets only when there is one. Without a version the result is
// "unknown", even if a build is given.
TEST(FormattedAppVersionUseCase, VersionWithAndWithoutBuild) {
    struct Row {
        const char* version;
        const char* build;
        const char* expected;
    } rows[] = {{"1.5.3", "42", "1.5.3 (42)"}, {"1.5.3", "", "1.5.3"}, {"", "42", "unknown"}};
    for (const auto& row : rows) {
        hv::BundleInfo::overrideMain(hv::BundleInfo{"Halvane VPN", "id", row.version, row.build});
        EXPECT_EQ(hv::FormattedAppVersionUseCase().formattedVersion(), row.expected);
    }
    // The override is static and would otherwise remain for later tests. The loop uses EXPECT and
    // not ASSERT, so a failing row still reaches this line.
    hv::BundleInfo::overrideMain(std::nullopt);
}
