// The stored Wi-Fi rules: add, update and remove by SSID and security class, and a list that keeps its
// readable rules when one entry (or the whole value) cannot be read, through the rule controller and through
// the settings.
#include <gtest/gtest.h>

#include "WifiWorld.h"

namespace hv {
namespace {

using connection::HotspotActionController;
using S = HotspotSecurity;
using A = WifiJoinAction;

// One change to a stored list. A null stored leaves the key unset, a null change only reads, and a
// null storedAfter skips the raw comparison, whereas "" demands that nothing is stored. Rules read
// as SSID/security/action: "Cafe/0/2;" is the open network Cafe with connect.
struct RuleCase {
    const char* name;
    const char* stored;  // JSON under "wifiKnownHotspots", or null for none
    std::function<void(HotspotActionController&)> change;
    const char* rules;                  // the readable rules afterwards
    const char* storedAfter = nullptr;  // the raw stored value afterwards, when it matters
};

TEST(HotspotRules, Table) {
    const char* cafeOpenAsk = R"({"items":[{"ssid":"Cafe","security":0,"action":0}]})";
    const char* both =
        R"({"items":[{"ssid":"Home","security":1,"action":1},{"ssid":"Cafe","security":0,"action":0},)"
        R"({"ssid":"Work","security":1,"action":3},{"ssid":"Cafe","security":1,"action":1}]})";
    const std::vector<RuleCase> cases = {
        {"add a stored network changes nothing", cafeOpenAsk,
         [](auto& c) {
             // The rule keeps action 0: adding does not overwrite an existing rule, that is left
             // to updateHotspot.
             c.addHotspot({"Cafe", S::none, A::connect});
         },
         "Cafe/0/0;"},
        {"update a stored network takes the action", cafeOpenAsk,
         [](auto& c) {
             c.updateHotspot({"Cafe", S::none, A::connect});
         },
         "Cafe/0/2;"},
        {"same SSID encrypted is a second rule", cafeOpenAsk,
         [](auto& c) {
             // A rule is identified by SSID and security class together, so this sits beside the
             // open Cafe. Removal goes by SSID alone and takes both.
             c.addHotspot({"Cafe", S::encrypted, A::ignore});
         },
         "Cafe/0/0;Cafe/1/1;"},
        {"remove drops both classes, others keep order", both, [](auto& c) { c.removeHotspot("Cafe"); },
         "Home/1/1;Work/1/3;"},
        {"update of an unknown rule stores nothing", nullptr,
         [](auto& c) {
             c.updateHotspot({"Cafe", S::none, A::connect});
         },
         "", ""},
        {"SSIDs compare case-sensitively", cafeOpenAsk, [](auto& c) { c.removeHotspot("cafe"); },
         "Cafe/0/0;"},
        {"canonically equal SSIDs are the same rule",
         R"({"items":[{"ssid":"Caf\u00e9","security":0,"action":0}]})",
         [](auto& c) {
             // The stored name has é as one code point, this one as e plus a combining accent.
             // They match, and the result shows the new spelling, so an update replaces the name
             // along with the action.
             c.updateHotspot({"Cafe\xcc\x81", S::none, A::disconnect});
         },
         "Cafe\xcc\x81/0/3;"},
        {"action 7 is skipped, the others kept",
         R"({"items":[{"ssid":"A","security":0,"action":7},{"ssid":"B","security":1,"action":2}]})", nullptr,
         "B/1/2;"},
        {"a change keeps the unreadable entry as it was",
         R"({"items":[{"ssid":"A","security":0,"action":7},{"ssid":"B","security":1,"action":2}]})",
         [](auto& c) {
             // The new rule goes to the end and the entry with action 7 stays first. The expected
             // text has its keys in alphabetical order because nlohmann::json sorts them when
             // dumping.
             c.addHotspot({"C", S::none, A::ask});
         },
         "B/1/2;C/0/0;",
         R"({"items":[{"action":7,"security":0,"ssid":"A"},{"action":2,"security":1,"ssid":"B"},)"
         R"({"action":0,"security":0,"ssid":"C"}]})"},
        {"missing key skips only that entry",
         R"({"items":[{"ssid":"A","security":0},{"ssid":"B","security":0,"action":1}]})", nullptr, "B/0/1;"},
        {"an SSID that is not UTF-8 is not stored", cafeOpenAsk,
         [](auto& c) {
             // The byte ff cannot occur in UTF-8, and nlohmann::json by default throws when
             // dumping such a string. The rule is refused and the list stays as it was.
             c.addHotspot({"\xff\xfe", S::none, A::ask});
         },
         "Cafe/0/0;"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        test::WifiWorld world;
        if (row.stored)
            world.defaults.set(HotspotActionController::listKey, nlohmann::json::parse(row.stored));
        if (row.change) row.change(world.controller);
        // Read back through the controller, so this covers reading as well as the change.
        EXPECT_EQ(test::rulesText(world.controller.hotspots()), row.rules);
        if (row.storedAfter) {
            EXPECT_EQ(world.storedText(), row.storedAfter);
        }
    }
}

// Follows a value of the wrong type through a read, an update without a match and an add. Only the
// add has something to write, so only then is the old value moved to its own key.
TEST(HotspotRules, UnreadableListIsKeptAsideBeforeTheFirstChangeReplacesIt) {
    test::WifiWorld world;
    world.defaults.set(HotspotActionController::listKey, "not a list");
    EXPECT_EQ(test::rulesText(world.controller.hotspots()), "");
    world.controller.updateHotspot({"Cafe", S::none, A::connect});
    EXPECT_EQ(world.storedText(), "\"not a list\"") << "an update that finds nothing writes nothing";

    world.controller.addHotspot({"Cafe", S::none, A::ask});
    EXPECT_EQ(test::rulesText(world.controller.hotspots()), "Cafe/0/0;");
    // The inner quotes belong to the dump: the value was kept as the JSON string it was, not
    // turned into a list.
    EXPECT_EQ(world.defaults.object(HotspotActionController::unreadableListKey)->dump(), "\"not a list\"");
}

// The settings' own reading and writing of the list, used by the rules page: one bad entry among good ones
// hides only itself, and writing the list back neither drops it nor overwrites a value that is not a list.
TEST(HotspotRules, SettingsKeepWhatTheyCannotRead) {
    struct Row {
        const char* name;
        const char* stored;
        const char* rulesBefore;
        const char* storedAfter;      // after writing Home/1/3 and Cafe/0/2
        const char* unreadableAfter;  // "" for none
    };
    // Three entries are unreadable in different ways: an action out of range, a missing security
    // class, and a string where an object belongs.
    const char* mixed =
        R"({"items":[{"ssid":"Home","security":1,"action":1},{"ssid":"New","security":0,"action":7},)"
        R"({"ssid":"Cafe","security":0,"action":0},{"ssid":"NoSecurity","action":1},"garbage"]})";
    // Written rules come first in the order given, followed by the unreadable entries in their old
    // order, so New moves from between Home and Cafe to behind them. In the second row items is an
    // object, so there are no entries to carry over and the whole value is set aside.
    const std::vector<Row> rows = {
        {"bad entries among good ones", mixed, "Home/1/1;Cafe/0/0;",
         R"({"items":[{"action":3,"security":1,"ssid":"Home"},{"action":2,"security":0,"ssid":"Cafe"},)"
         R"({"action":7,"security":0,"ssid":"New"},{"action":1,"ssid":"NoSecurity"},"garbage"]})",
         ""},
        {"a value that is not a list", R"({"items":{"ssid":"Home"}})", "",
         R"({"items":[{"action":3,"security":1,"ssid":"Home"},{"action":2,"security":0,"ssid":"Cafe"}]})",
         R"({"items":{"ssid":"Home"}})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::WifiWorld world;
        world.defaults.set(HotspotActionController::listKey, nlohmann::json::parse(row.stored));
        EXPECT_EQ(test::rulesText(world.settings.wifiKnownHotspots()), row.rulesBefore);

        // The caller passes only rules it could read, so the setter itself has to carry the
        // unreadable entries over from the stored list.
        world.settings.setWifiKnownHotspots(
            {{"Home", S::encrypted, A::disconnect}, {"Cafe", S::none, A::connect}});
        EXPECT_EQ(world.storedText(), row.storedAfter);
        EXPECT_EQ(test::rulesText(world.settings.wifiKnownHotspots()), "Home/1/3;Cafe/0/2;");
        const auto unreadable = world.defaults.object(Settings::wifiKnownHotspotsUnreadableKey);
        // Bad entries inside a real list stay in that list, so the first row expects nothing under
        // this key.
        EXPECT_EQ(unreadable ? unreadable->dump() : "", row.unreadableAfter);
    }
}

TEST(HotspotRules, RawValuesOutsideTheEnumerationsGiveNone) {
    EXPECT_FALSE(wifiJoinActionFromRawValue(5));
    EXPECT_FALSE(hotspotSecurityFromRawValue(2));
    test::WifiWorld world;
    // Both settings hold the same bad number yet fall back differently: open networks to ask,
    // secured ones to ignore.
    world.defaults.set("wifiJoinOpenAction", 9);
    world.defaults.set("wifiJoinSecureAction", 9);
    EXPECT_EQ(world.settings.wifiJoinOpenAction(), A::ask);
    EXPECT_EQ(world.settings.wifiJoinSecureAction(), A::ignore);
}

}  // namespace
}  // namespace hv
