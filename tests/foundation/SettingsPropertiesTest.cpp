/*
 * Checks how preferences are stored, read and announced, and which fallback replaces a value that
 * is missing or wrong. Its core is a table: rows() describes one case per entry, and a single test
 * runs every entry in a fresh SettingsWorld, in the order preset, make(), write, posted names,
 * read. Getters are turned into text so that properties of many types fit one table. Rules that
 * involve two keys, repeated reads or the lifetime of an observer have tests of their own below
 * the table.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "SettingsFixture.h"
#include "foundation/HVConstants.h"
#include "support/LogCapture.h"

using hv::Settings;
using hv::api::CacheId;
using hv::api::LocationGroup;
using nlohmann::json;

namespace {

// Also the id of the one location the table test makes known. The service id 7 shows that this
// field is stored too; the whole reads as "DE-general-7".
const CacheId kBerlin{"DE", LocationGroup::general, 7};

// Not a template, so it wins over the one below for a cache id, which std::to_string could not
// take.
std::string show(const std::optional<CacheId>& id) {
    return id ? id->description() : "none";
}

template <class T>
std::string show(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "none";
}

// Gives one "ssid/security/action;" per rule, with the enums as numbers: twoRules below becomes
// "Home/1/1;Cafe/0/2;".
std::string hotspotsText(const std::vector<hv::Hotspot>& list) {
    std::string out;
    for (const auto& h : list) {
        out += h.ssid + "/" + std::to_string(static_cast<int>(h.security)) + "/" +
               std::to_string(static_cast<int>(h.action)) + ";";
    }
    return out;
}

// One row: what is stored before, what the setter writes, what the key then holds, what the getter reads,
// which notifications were posted and whether the read logged a decoding failure under the property's name.
struct Row {
    const char* what;
    const char* key;
    // Text needs its own quotes inside the string: "1400" is a number, "\"1400\"" a text that the
    // mtu getter turns down.
    const char* preset;  // JSON text stored under `key` first; nullptr: the key is absent
    // Null in rows that only test reading.
    std::function<void(Settings&)> write;
    // Compared as parsed JSON, so the order of keys and the spacing do not matter.
    const char* stored;  // JSON text expected under `key` afterwards; "absent"; nullptr: not checked
    std::function<std::string(Settings&)> read;
    // Has to match from start to end, so "1" does not accept "10"; a "|" in the value has to be
    // escaped.
    std::string readPattern;  // regular expression the read value must match
    // Compared whole and in order; a row that leaves it out expects that nothing is posted.
    std::vector<std::string> posted = {};
    const char* loggedBy = nullptr;  // function name of the expected error line
};

std::vector<Row> rows() {
    using S = Settings&;
    auto mtu = [](S s) { return show(s.mtuUserOverride()); };
    // An unknown number such as 7 falls back to 1 here, while 3 is kept. The open-network reader
    // below falls back to 0 instead, as with 5 and -1.
    auto secure = [](S s) { return std::to_string(static_cast<int>(s.wifiJoinSecureAction())); };
    auto open = [](S s) { return std::to_string(static_cast<int>(s.wifiJoinOpenAction())); };
    // Names are compared exactly: "WIREGUARD" is not recognised and reads as "ipsec", the same as
    // a missing or mistyped value.
    auto protocol = [](S s) { return s.selectedProtocol(); };
    // There is no default protocol here: unknown text such as "pptp" reads as no value at all.
    auto lastProtocol = [](S s) { return s.lastUsedProtocol().value_or("none"); };
    // 10 is the default, so setting it removes the key. Stored values out of range and text read
    // as 10 too: 0 and 101 give 10, 100 stays.
    auto batch = [](S s) { return std::to_string(s.batchSize()); };
    // Case counts: "beta" is ignored and gives "RELEASE", and the stored form is upper case, such
    // as "ALPHA".
    auto environment = [](S s) { return std::string(hv::rawValue(s.experimentationEnvironment())); };
    auto selected = [](S s) { return show(s.selectedLocation()); };
    // The stored id is looked up in the resolver, so the result also depends on what that knows:
    // "XX" gives null, and id "-1" gives the best location.
    auto startUp = [](S s) {
        auto location = s.startUpDefaultNetwork();
        return location ? location->logName() : "none";
    };
    auto hotspots = [](S s) { return hotspotsText(s.wifiKnownHotspots()); };
    auto application = [](S s) {
        auto app = s.savedStartupApplication();
        return app ? app->displayName + "|" + app->bundleIdentifier + "|" + app->icon : "none";
    };
    auto userLocation = [](S s) { return s.userLocation().ip; };
    auto feed = [](S s) { return std::to_string(static_cast<int>(s.currentChannelConfiguration().feed)); };
    auto origin = [](S s) {
        auto p = s.detachedWindowOrigin();
        return p ? std::to_string(int(p->x)) + "," + std::to_string(int(p->y)) : "none";
    };
    auto size = [](S s) {
        auto p = s.detachedWindowSize();
        return p ? std::to_string(int(p->width)) + "x" + std::to_string(int(p->height)) : "none";
    };
    // Copied into the row's setter by [=], because the setter runs after rows() has returned.
    // Security and action differ in the second rule, so mixing them up would show: Cafe is 0/2.
    const std::vector<hv::Hotspot> twoRules = {
        {"Home", hv::HotspotSecurity::encrypted, hv::WifiJoinAction::ignore},
        {"Cafe", hv::HotspotSecurity::none, hv::WifiJoinAction::connect}};
    hv::ClientEnviroment beta = hv::HVConstants::betaEnvironment();
    // Worked out from the enum, so the rows do not depend on its number for live.
    const std::string live = std::to_string(static_cast<int>(hv::UpdateFeed::live));

    // Three rules are easy to miss in the rows. Choosing "ipsec" or "auto" posts
    // PrivacySettings.changed ahead of VPN.protocolChanged, while "wireguard" posts only the
    // latter. A refused protocol leaves the stored one in place and posts nothing. Removing the
    // selected location posts locationChanged just as setting one does.
    return {
        {"mtu stored integer", "mtuUserOverride", "1400", nullptr, nullptr, mtu, "1400"},
        {"mtu as text is mistyped", "mtuUserOverride", "\"1400\"", nullptr, nullptr, mtu, "none"},
        {"mtu missing", "mtuUserOverride", nullptr, nullptr, nullptr, mtu, "none"},
        {"secure action registered default", "wifiJoinSecureAction", nullptr, nullptr, nullptr, secure, "1"},
        {"secure action 7 narrows to ignore", "wifiJoinSecureAction", "7", nullptr, nullptr, secure, "1"},
        {"secure action 3 kept", "wifiJoinSecureAction", "3", nullptr, nullptr, secure, "3"},
        {"open action registered default", "wifiJoinOpenAction", nullptr, nullptr, nullptr, open, "0"},
        {"open action 5 narrows to ask", "wifiJoinOpenAction", "5", nullptr, nullptr, open, "0"},
        {"open action -1 narrows to ask", "wifiJoinOpenAction", "-1", nullptr, nullptr, open, "0"},
        {"open action 4 kept", "wifiJoinOpenAction", "4", nullptr, nullptr, open, "4"},
        {"protocol missing is IKEv2", "selectedProtocol", nullptr, nullptr, nullptr, protocol, "ipsec"},
        {"protocol in other case is IKEv2", "selectedProtocol", "\"WIREGUARD\"", nullptr, nullptr, protocol,
         "ipsec"},
        {"protocol mistyped", "selectedProtocol", "4", nullptr, nullptr, protocol, "ipsec"},
        {"protocol set to ikev2",
         "selectedProtocol",
         nullptr,
         [](S s) { s.setSelectedProtocol("ipsec"); },
         "\"ipsec\"",
         protocol,
         "ipsec",
         {"PrivacySettings.changed", "VPN.protocolChanged"}},
        {"protocol set to auto",
         "selectedProtocol",
         nullptr,
         [](S s) { s.setSelectedProtocol("auto"); },
         "\"auto\"",
         protocol,
         "auto",
         {"PrivacySettings.changed", "VPN.protocolChanged"}},
        {"protocol set to wireguard",
         "selectedProtocol",
         nullptr,
         [](S s) { s.setSelectedProtocol("wireguard"); },
         "\"wireguard\"",
         protocol,
         "wireguard",
         {"VPN.protocolChanged"}},
        {"unknown protocol refused", "selectedProtocol", "\"openvpn\"",
         [](S s) { EXPECT_FALSE(s.setSelectedProtocol("l2tp")); }, "\"openvpn\"", protocol, "openvpn"},
        {"last protocol set", "lastUsedProtocol", nullptr,
         [](S s) { s.setLastUsedProtocol(std::string("openvpn_tcp")); }, "\"openvpn_tcp\"", lastProtocol,
         "openvpn_tcp"},
        {"last protocol none removes", "lastUsedProtocol", "\"wireguard\"",
         [](S s) { s.setLastUsedProtocol(std::nullopt); }, "absent", lastProtocol, "none"},
        {"last protocol unknown text", "lastUsedProtocol", "\"pptp\"", nullptr, nullptr, lastProtocol,
         "none"},
        {"batch 10 removes the key", "batchSize", "50", [](S s) { s.setBatchSize(10); }, "absent", batch,
         "10"},
        {"batch 50 stored", "batchSize", nullptr, [](S s) { s.setBatchSize(50); }, "50", batch, "50"},
        {"batch 0 reads 10", "batchSize", "0", nullptr, nullptr, batch, "10"},
        {"batch 101 reads 10", "batchSize", "101", nullptr, nullptr, batch, "10"},
        {"batch 100 kept", "batchSize", "100", nullptr, nullptr, batch, "100"},
        {"batch as text reads 10", "batchSize", "\"20\"", nullptr, nullptr, batch, "10"},
        {"environment missing is RELEASE", "ExperimentationEnvironment", nullptr, nullptr, nullptr,
         environment, "RELEASE"},
        {"environment lower case ignored", "ExperimentationEnvironment", "\"beta\"", nullptr, nullptr,
         environment, "RELEASE"},
        {"environment set", "ExperimentationEnvironment", nullptr,
         [](S s) { s.setExperimentationEnvironment(hv::ExperimentionEnvironment::alpha); }, "\"ALPHA\"",
         environment, "ALPHA"},
        {"location set posts",
         "lastLocation",
         nullptr,
         [](S s) { s.setSelectedLocation(kBerlin); },
         R"({"group":0,"id":"DE","serviceId":7})",
         selected,
         "DE-general-7",
         {"locationChanged"}},
        {"location none removes and posts",
         "lastLocation",
         R"({"id":"DE","group":0,"serviceId":7})",
         [](S s) { s.setSelectedLocation(std::nullopt); },
         "absent",
         selected,
         "none",
         {"locationChanged"}},
        {"location undecodable",
         "lastLocation",
         R"({"id":5})",
         nullptr,
         nullptr,
         selected,
         "none",
         {},
         "selectedLocation"},
        {"start-up best location", "startUpDefaultNetwork", R"({"id":"-1","group":0,"serviceId":0})", nullptr,
         nullptr, startUp, "Best location"},
        {"start-up resolved", "startUpDefaultNetwork", nullptr,
         [](S s) {
             // The location's cache id is stored, not its name; "Germany" comes back because the
             // resolver knows the same id.
             s.setStartUpDefaultNetwork(std::make_shared<hv::test::FakeLocation>(
                 hv::LocationProtocol::Kind::country, kBerlin, "Germany"));
         },
         R"({"group":0,"id":"DE","serviceId":7})", startUp, "Germany"},
        {"start-up unknown id", "startUpDefaultNetwork", R"({"id":"XX","group":0,"serviceId":0})", nullptr,
         nullptr, startUp, "none"},
        {"start-up undecodable",
         "startUpDefaultNetwork",
         "[]",
         nullptr,
         nullptr,
         startUp,
         "none",
         {},
         "startUpDefaultNetwork"},
        {"hotspots round trip", "wifiKnownHotspots", nullptr, [=](S s) { s.setWifiKnownHotspots(twoRules); },
         R"({"items":[{"action":1,"security":1,"ssid":"Home"},{"action":2,"security":0,"ssid":"Cafe"}]})",
         hotspots, "Home/1/1;Cafe/0/2;"},
        {"hotspots missing", "wifiKnownHotspots", nullptr, nullptr, nullptr, hotspots, ""},
        {"hotspots with action 9",
         "wifiKnownHotspots",
         R"({"items":[{"ssid":"a","security":0,"action":9}]})",
         nullptr,
         nullptr,
         hotspots,
         "",
         {},
         "wifiKnownHotspots"},
        {"hotspot name not UTF-8 keeps the list",
         "wifiKnownHotspots",
         R"({"items":[{"ssid":"Old","security":0,"action":0}]})",
         [](S s) {
             // JSON text has to be UTF-8, so this list cannot be written. The setter must then log
             // the failure and leave the old list whole instead of storing a part or removing the
             // key.
             s.setWifiKnownHotspots({{"\xff\xfe", hv::HotspotSecurity::none, hv::WifiJoinAction::ask}});
         },
         R"({"items":[{"action":0,"security":0,"ssid":"Old"}]})",
         hotspots,
         "Old/0/0;",
         {},
         "wifiKnownHotspots"},
        {"application round trip", "savedStartupApplication", nullptr,
         [](S s) {
             // The bytes 1 and 2 serve as binary icon data. The row leaves the stored form
             // unchecked, since the setter writes a base64 property list and not a JSON object.
             s.setSavedStartupApplication(hv::SavedApplication{"Mail", "org.mail.desktop", "\x01\x02"});
         },
         nullptr, application, "Mail\\|org.mail.desktop\\|\x01\x02"},
        {"application none removes", "savedStartupApplication",
         R"({"displayName":"a","bundleIdentifier":"b","icon":""})",
         [](S s) { s.setSavedStartupApplication(std::nullopt); }, "absent", application, "none"},
        {"application undecodable, not logged", "savedStartupApplication", "\"data\"", nullptr, nullptr,
         application, "none"},
        {"user location missing", "userLocation", nullptr, nullptr, nullptr, userLocation, "UNKNOWN"},
        {"user location stored", "userLocation",
         R"({"ip":"198.51.100.4","countryname":"Austria","countrycode":"AT"})", nullptr, nullptr,
         userLocation, "198.51.100.4"},
        {"user location undecodable",
         "userLocation",
         R"({"ip":4})",
         nullptr,
         nullptr,
         userLocation,
         "UNKNOWN",
         {},
         "userLocation"},
        {"channel missing is live", "CurrentChannelConfiguration", nullptr, nullptr, nullptr, feed, live},
        {"channel round trip", "CurrentChannelConfiguration", nullptr,
         [=](S s) { s.setCurrentChannelConfiguration(beta); }, nullptr, feed,
         std::to_string(static_cast<int>(hv::UpdateFeed::beta))},
        {"window origin", "DetachedWindowOrigin", R"({"x":10,"y":20})", nullptr, nullptr, origin, "10,20"},
        {"window origin not a point", "DetachedWindowOrigin", R"({"width":1,"height":2})", nullptr, nullptr,
         origin, "none"},
        {"window size", "DetachedWindowSize", R"({"width":800,"height":600})", nullptr, nullptr, size,
         "800x600"},
    };
}

TEST(SettingsProperties, TableOfStoredFormsFallbacksAndNotifications) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.what);
        hv::test::SettingsWorld world;
        world.resolver.known = {std::make_shared<hv::test::FakeLocation>(hv::LocationProtocol::Kind::country,
                                                                         kBerlin, "Germany")};
        // Must come before make(), so that the Settings finds the value as if an earlier run had
        // left it.
        if (row.preset) world.defaults->set(row.key, json::parse(row.preset));
        auto& settings = world.make();
        // Clears what make() may have posted; the names are taken again before the read, so they
        // belong to the setter alone.
        world.takePosted();
        hv::test::LogCapture capture;

        if (row.write) row.write(settings);
        const auto posted = world.takePosted();
        const std::string value = row.read(settings);

        // This marker must be caught before the other branch, where json::parse would throw on it.
        if (row.stored && std::string(row.stored) == "absent") {
            EXPECT_FALSE(world.defaults->hasStoredValue(row.key));
        } else if (row.stored) {
            // A missing key becomes a JSON null, so the row fails with a message and not by
            // reading an empty optional.
            EXPECT_EQ(world.defaults->object(row.key).value_or(json()), json::parse(row.stored));
        }
        EXPECT_TRUE(std::regex_match(value, std::regex(row.readPattern))) << "read " << value;
        EXPECT_EQ(posted, row.posted);
        bool logged = false;
        for (const auto& record : capture.records()) {
            // The capture covers both steps: the hotspot setter logs while writing, the
            // undecodable rows while reading. The check of loggedBy stands before the comparison,
            // which would otherwise get a null pointer.
            logged |=
                record.level == hv::log::LogLevel::error && row.loggedBy && record.function == row.loggedBy;
        }
        EXPECT_EQ(logged, row.loggedBy != nullptr);
    }
}

TEST(SettingsProperties, ProtocolOtherThanWireGuardSwitchesContentBlockingOff) {
    hv::test::SettingsWorld world;
    world.defaults->set("privacySettingBlockContent", true);
    auto& settings = world.make();
    settings.setSelectedProtocol("wireguard");
    // WireGuard leaves the switch alone, so the change to false further down is the work of
    // "ipsec".
    EXPECT_EQ(world.defaults->boolean("privacySettingBlockContent"), true);
    settings.setSelectedProtocol("ipsec");
    EXPECT_EQ(world.defaults->boolean("privacySettingBlockContent"), false);
}

TEST(SettingsProperties, AutoConnectNeedsBothSwitches) {
    for (auto [consentStep, connect, expected] :
         {std::tuple{true, true, true}, std::tuple{true, false, false}, std::tuple{false, true, false}}) {
        hv::test::SettingsWorld world;
        world.defaults->set("trackingConsentStepFinished", consentStep);
        world.defaults->set("connectOnStartUp", connect);
        EXPECT_EQ(world.make().autoConnectOnStartup(), expected) << consentStep << connect;
    }
}

TEST(SettingsProperties, ConnectedLocationAlsoRecordsTheLastOne) {
    hv::test::SettingsWorld world;
    auto& settings = world.make();
    // One setter writes two records here; passing none later removes just the first.
    settings.setConnectedLocationId(kBerlin);
    EXPECT_EQ(settings.connectedLocationId(), kBerlin);
    EXPECT_EQ(settings.lastConnectedLocationId(), kBerlin);

    settings.setConnectedLocationId(std::nullopt);
    EXPECT_FALSE(world.defaults->hasStoredValue("connectedLocation"));
    EXPECT_EQ(settings.lastConnectedLocationId(), kBerlin) << "disconnecting keeps the last location";
}

TEST(SettingsProperties, IdentifiersAreRepairedAndThenStable) {
    hv::test::SettingsWorld world;
    world.defaults->set("clientIdentifier", "not-a-uuid");
    auto& settings = world.make();
    // Upper case only, with the version digit 4 and the variant digit 8, 9, A or B of a random
    // UUID.
    const std::regex upperUuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

    const auto repaired = settings.clientIdentifier();
    EXPECT_TRUE(std::regex_match(repaired, upperUuid)) << repaired;
    // The new id is written back at once; otherwise the next read would find the bad text again
    // and make yet another id.
    EXPECT_EQ(world.defaults->string("clientIdentifier"), repaired);
    EXPECT_EQ(settings.clientIdentifier(), repaired);

    // Valid but in lower case: it is the same id, so it is converted and not replaced.
    world.defaults->set("clientIdentifier", "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(settings.clientIdentifier(), "0F8FAD5B-D9CB-469F-A165-70867728950E");

    // The test stores nothing for this one. The second read has to give the id of the first, so a
    // new id must be kept as soon as it is made.
    const auto distinct = settings.installerDistinctId();
    EXPECT_TRUE(std::regex_match(distinct, upperUuid));
    EXPECT_EQ(settings.installerDistinctId(), distinct);
}

TEST(SettingsProperties, ObserversHearTheirKeysUntilTheTokensGo) {
    hv::test::SettingsWorld world;
    auto& settings = world.make();
    std::vector<hv::UserDefaultKeys> heard;
    {
        auto tokens =
            settings.addObserver({hv::UserDefaultKeys::favorites, hv::UserDefaultKeys::wifiKnownHotspots},
                                 [&](hv::UserDefaultKeys key) { heard.push_back(key); });
        settings.favorites().add(kBerlin);
        // Counts as a change though the list is empty and none was stored before.
        settings.setWifiKnownHotspots({});
        settings.setBatchSize(20);  // not observed
    }
    settings.favorites().remove(kBerlin);
    // One call for each change, in the order they were made; removing the favorite after the scope
    // adds none.
    EXPECT_EQ(heard, (std::vector{hv::UserDefaultKeys::favorites, hv::UserDefaultKeys::wifiKnownHotspots}));
}

}  // namespace
