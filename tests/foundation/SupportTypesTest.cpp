/*
 * Exercises small shared types: settings keys and their registered defaults, byte counters, thread
 * and machine helpers, and the autostart entry. Tests that touch the disk work in a TempDir of
 * their own, so they share no files. The login item tests put entries in the folder by hand, let
 * LoginItem read or change them, then count the files left. The thread helper is tested on a run
 * loop that the test turns itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "foundation/Bandwidth.h"
#include "foundation/HvHelpers.h"
#include "foundation/LoginItem.h"
#include "foundation/UserDefaultKeys.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

using hv::BandwidthUsage;
using hv::UserDefaultKeys;

TEST(UserDefaultKeys, KeyTextsConstructCasesExactly) {
    EXPECT_EQ(hv::userDefaultKeyFromRawValue("vpnProtocolType"), UserDefaultKeys::vpnProtocolIdentifier);
    EXPECT_EQ(hv::userDefaultKeyFromRawValue("DetachedWindowOrigin"), UserDefaultKeys::windowOrigin);
    EXPECT_EQ(hv::userDefaultKeyFromRawValue("Halvane_Auth_Token"), UserDefaultKeys::hv5AuthToken);
    EXPECT_FALSE(hv::userDefaultKeyFromRawValue("lastlocation"));
    // The round trip also catches two keys that share one text: the lookup can return just one of
    // them, so the other would come back wrong.
    for (auto key : hv::allUserDefaultKeys())
        EXPECT_EQ(hv::userDefaultKeyFromRawValue(hv::rawValue(key)), key);
}

TEST(UserDefaultKeys, RegisteredDefaultsAnswerAFreshInstallation) {
    hv::test::TempDir dir;
    hv::UserDefaults defaults(dir / "prefs.json");
    defaults.registerDefaults(hv::registeredUserDefaults());
    EXPECT_EQ(defaults.boolean("checkForUpdates"), true);
    EXPECT_EQ(defaults.boolean("clientFirstStart"), true);
    EXPECT_EQ(defaults.boolean("getBetaUpdates"), false);
    EXPECT_EQ(defaults.integer("wifiJoinSecureAction"), 1);
    EXPECT_EQ(defaults.integer("wifiJoinOpenAction"), 0);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(defaults.hasStoredValue("checkForUpdates")) << "registered values are never written";
}

TEST(BandwidthUsage, ArithmeticAndUnits) {
    struct Row {
        BandwidthUsage lhs, rhs;
        std::uint64_t received, sent;
    } rows[] = {{{100, 50}, {40, 60}, 0, 0}, {{100, 50}, {40, 50}, 60, 0}, {{5, 5}, {6, 0}, 0, 0}};
    // If either counter would fall below zero, both results are zero. In the first row received
    // alone would give 100 - 40 = 60, but sent would be 50 - 60, so the difference is {0, 0}. In
    // the second row 50 - 50 = 0 is no underflow, and the 60 is kept.
    for (const auto& row : rows) {
        const auto difference = row.lhs - row.rhs;
        EXPECT_EQ(difference.received, row.received);
        EXPECT_EQ(difference.sent, row.sent);
    }
    const auto old = hv::WallTime(std::chrono::seconds(978307200 + 10));
    BandwidthUsage dated(1, 2, old);
    EXPECT_EQ(dated, BandwidthUsage(1, 2)) << "dates take no part in equality";
    // The date is printed as seconds counted from 978307200, so the ten added above come out as
    // 10.0.
    EXPECT_EQ(dated.description(), R"({"received":1,"sent":2,"date":10.0})");
    dated += BandwidthUsage(1, 1);
    EXPECT_EQ(dated.date, old) << "in-place sums keep the date";
    // The counters stand at (2, 3) here. Taking 9 from received underflows, and sent drops to 0
    // with it although nothing is taken from it.
    dated -= BandwidthUsage(9, 0);
    EXPECT_EQ(dated, BandwidthUsage(0, 0)) << "a counter never wraps below zero";

    EXPECT_EQ(hv::bandwidthUnitFromRawValue("kB"), hv::BandwidthUnit::kb);
    EXPECT_FALSE(hv::bandwidthUnitFromRawValue("KB"));
}

TEST(HvHelpers, MachineIdentifierSkipsZeroBytesAndRunOnMainWaits) {
    const char field[10] = {'x', '8', '6', '_', '6', '4', 0, 0, 0, 0};
    EXPECT_EQ(hv::HvHelpers::machineIdentifier(field, sizeof field), "x86_64");
    EXPECT_FALSE(hv::HvHelpers::machineIdentifier().empty());

    hv::test::VirtualRunLoop loop;
    bool ranOnMain = false;
    bool direct = false;
    // The outer task already runs on the loop. Posting the inner work and waiting for it would
    // block the loop that has to run it, so it must be called in place.
    loop.loop().post([&] { hv::HvHelpers::runOnMainThreadSync([&] { direct = loop.loop().isCurrent(); }); });
    loop.drain();
    EXPECT_TRUE(direct) << "on the main queue the work runs at once";
    std::atomic<bool> done{false};
    std::thread worker([&] {
        hv::HvHelpers::runOnMainThreadSync([&] { ranOnMain = loop.loop().isCurrent(); });
        done = true;
    });
    // The worker blocks until the loop has run its task, so the loop has to be turned before the
    // join; joining first would leave both threads waiting.
    EXPECT_TRUE(loop.runUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(LoginItem, EnableTwiceGivesOneEntryAndDisableRemovesEveryMatchingEntry) {
    hv::test::TempDir dir;
    const auto executable = dir / "bin/halvane vpn";
    std::filesystem::create_directories(executable.parent_path());
    std::ofstream(executable) << "";
    hv::LoginItem item(executable, dir / "autostart");
    EXPECT_FALSE(item.isEnabled());
    item.enable();
    item.enable();
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "autostart"), {}), 1);

    // The copy has another file name and an extra argument, yet counts as a match, because the
    // program in Exec decides. The temporary stream closes at the end of the statement, so the
    // text is written before disable() reads the folder.
    std::ofstream(dir / "autostart/copy.desktop")
        << "[Desktop Entry]\nExec=\"" << executable.string() << "\" --hidden\n";
    std::ofstream(dir / "autostart/other.desktop") << "[Desktop Entry]\nExec=/usr/bin/other\n";
    item.disable();
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(std::filesystem::exists(dir / "autostart/other.desktop"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "autostart"), {}), 1);
}

// An entry the desktop switched off starts nothing at log-in, so it does not count as the login item; turning
// the item on replaces it.
TEST(LoginItem, AnEntrySwitchedOffIsNotEnabled) {
    struct Row {
        const char* name;
        const char* extra;  // lines after Exec in the main group, or a group of its own
        bool enabled;
    };
    const Row rows[] = {
        {"a plain entry", "", true},
        {"hidden", "Hidden=true\n", false},
        {"hidden with blanks around the equals sign", "Hidden = true\n", false},
        {"GNOME's switch off", "X-GNOME-Autostart-enabled=false\n", false},
        {"GNOME's switch on", "X-GNOME-Autostart-enabled=true\n", true},
        {"not hidden", "Hidden=false\n", true},
        {"the switch in another group", "[Desktop Action quit]\nHidden=true\n", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hv::test::TempDir dir;
        const auto executable = dir / "bin/halvane-vpn";
        std::filesystem::create_directories(executable.parent_path());
        std::filesystem::create_directories(dir / "autostart");
        std::ofstream(executable) << "";
        hv::LoginItem item(executable, dir / "autostart");
        // Written at the item's own path, so enable() has to replace this file; the count of 1
        // below would fail if it added another beside it.
        std::ofstream(item.entryPath())
            << "[Desktop Entry]\nType=Application\nExec=" << executable.string() << "\n"
            << row.extra;
        EXPECT_EQ(item.isEnabled(), row.enabled);
        item.enable();
        EXPECT_TRUE(item.isEnabled());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "autostart"), {}), 1);
    }
}
