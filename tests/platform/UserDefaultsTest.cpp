/*
 * Checks a JSON-backed key-value store both through its calls and through the file it leaves on
 * disk. Tests of what was saved either let the first store go out of scope and open a second one
 * on the same path, or call synchronize() and look at the file itself. One test leaves the store
 * aside and kills a process in the middle of the atomic writes beneath it. Each test has its own
 * temporary directory, declared before the store so that it is destroyed after it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

using hv::UserDefaults;
using nlohmann::json;

TEST(UserDefaults, TypedReadersTreatMissingAndMistypedAsAbsent) {
    hv::test::TempDir dir;
    UserDefaults defaults(dir / "prefs.json");
    defaults.set("flag", true);
    defaults.set("count", 42);
    defaults.set("ratio", 0.5);
    defaults.set("name", "Halvane");
    // 2^63 is one more than a signed 64-bit integer can hold, so integer() has to answer "absent"
    // instead of wrapping to a negative number.
    defaults.set("big", json(std::uint64_t(1) << 63));

    EXPECT_EQ(defaults.boolean("flag"), true);
    EXPECT_EQ(defaults.boolean("count"), std::nullopt);
    EXPECT_EQ(defaults.integer("count"), 42);
    EXPECT_EQ(defaults.integer("ratio"), std::nullopt);
    EXPECT_EQ(defaults.integer("name"), std::nullopt);
    EXPECT_EQ(defaults.integer("big"), std::nullopt);
    // Reading a whole number as a floating-point one is the conversion that is allowed; the
    // opposite way, 0.5 read as an integer, is absent and not cut to 0.
    EXPECT_EQ(defaults.number("count"), 42.0);
    EXPECT_EQ(defaults.number("ratio"), 0.5);
    EXPECT_EQ(defaults.string("name"), "Halvane");
    EXPECT_EQ(defaults.string("flag"), std::nullopt);
    EXPECT_EQ(defaults.object("missing"), std::nullopt);
}

TEST(UserDefaults, RegisteredDefaultsAreReadButNeverWritten) {
    hv::test::TempDir dir;
    {
        UserDefaults defaults(dir / "prefs.json");
        defaults.registerDefaults({{"verboseLogging", false}, {"appLaunches", 0}});
        EXPECT_EQ(defaults.boolean("verboseLogging"), false);
        EXPECT_FALSE(defaults.hasStoredValue("verboseLogging"));
        defaults.set("appLaunches", 3);
        defaults.set("verboseLogging", nullptr);  // null removes
    }
    // Nothing called synchronize(), so this reopening also relies on the first store having saved
    // its changes by the time it was destroyed. No defaults are registered here: a registered
    // value that had leaked into the file would show up below.
    UserDefaults reopened(dir / "prefs.json");
    EXPECT_EQ(reopened.integer("appLaunches"), 3);
    EXPECT_EQ(reopened.object("verboseLogging"), std::nullopt);
    EXPECT_EQ(reopened.storedSnapshot(), json({{"appLaunches", 3}}));
}

TEST(UserDefaults, CorruptFileStartsEmptyAndIsReplacedOnWrite) {
    hv::test::TempDir dir;
    // The unnamed stream is closed at the end of this statement, so the truncated JSON is on disk
    // before the store opens it.
    std::ofstream(dir / "prefs.json") << "{\"half\": ";
    UserDefaults defaults(dir / "prefs.json");
    EXPECT_EQ(defaults.object("half"), std::nullopt);
    defaults.set("k", 1);
    ASSERT_TRUE(defaults.synchronize());
    std::string text;
    ASSERT_FALSE(hv::readFile(dir / "prefs.json", text));
    EXPECT_EQ(json::parse(text), json({{"k", 1}}));
}

TEST(UserDefaults, ObserversHearTheirKeyAndCanBeRemovedInsideTheCallback) {
    hv::test::TempDir dir;
    UserDefaults defaults(dir / "prefs.json");
    std::vector<std::string> heard;
    // Declared before observe() is called so that the callback can capture it and reset it from
    // inside its own call.
    UserDefaults::ObserverToken token;
    token = defaults.observe("selectedProtocol", [&](const std::string& key) {
        heard.push_back(key);
        token.reset();
    });
    auto other = defaults.observe("other", [&](const std::string& key) { heard.push_back(key); });
    defaults.set("selectedProtocol", "wireguard");
    defaults.set("selectedProtocol", "ipsec");
    defaults.remove("other");  // nothing stored: no change, no call
    defaults.set("other", 1);
    // "wireguard" is heard and ends the first observation, so "ipsec" is not; the second entry
    // comes from setting "other" to 1.
    EXPECT_EQ(heard, (std::vector<std::string>{"selectedProtocol", "other"}));
}

TEST(UserDefaults, TwoThreadsWritingKeepEveryValue) {
    hv::test::TempDir dir;
    {
        UserDefaults defaults(dir / "prefs.json");
        // The two threads use separate keys, a0 to a499 and b0 to b499, so an update lost between
        // them leaves fewer than 1000 stored values.
        std::thread a([&] {
            for (int i = 0; i < 500; ++i) defaults.set("a" + std::to_string(i), i);
        });
        std::thread b([&] {
            for (int i = 0; i < 500; ++i) defaults.set("b" + std::to_string(i), i);
        });
        a.join();
        b.join();
        EXPECT_TRUE(defaults.synchronize());
    }
    UserDefaults reopened(dir / "prefs.json");
    EXPECT_EQ(reopened.storedSnapshot().size(), 1000u);
    EXPECT_EQ(reopened.integer("a499"), 499);
    EXPECT_EQ(reopened.integer("b0"), 0);
}

TEST(UserDefaults, FileIsOwnerOnly) {
    hv::test::TempDir dir;
    UserDefaults defaults(dir / "prefs.json");
    defaults.set("k", 1);
    defaults.synchronize();
    EXPECT_EQ(std::filesystem::status(dir / "prefs.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
}

TEST(AtomicFile, ProcessKilledWhileWritingLeavesACompleteFile) {
    hv::test::TempDir dir;
    const auto path = dir / "big.json";
    const std::string first = json({{"version", 0}, {"pad", std::string(1 << 20, 'a')}}).dump();
    // A complete file exists before the fork, so there is something to parse even if the child is
    // killed before its first replacement.
    ASSERT_FALSE(hv::writeFileAtomically(path, first));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The loop has no exit, so the child never returns into the test runner; only the signal
        // ends it.
        for (int v = 1;; ++v) {
            hv::writeFileAtomically(path, json({{"version", v}, {"pad", std::string(4 << 20, 'b')}}).dump());
        }
    }
    usleep(150 * 1000);
    kill(child, SIGKILL);
    // Waiting for the child's end makes sure that nothing is still writing when the file is read.
    waitpid(child, nullptr, 0);

    std::string text;
    ASSERT_FALSE(hv::readFile(path, text));
    // With exceptions turned off, a parse failure gives a discarded value, which the next check
    // reports as a half-written file.
    const auto parsed = json::parse(text, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << "file was left half-written";
    EXPECT_TRUE(parsed.contains("version"));
}

TEST(UserDefaults, TextThatIsNotUtf8IsSavedWithReplacementCharacters) {
    hv::test::TempDir dir;
    {
        UserDefaults defaults(dir / "prefs.json");
        // In UTF-8 the byte e9 opens a three-byte sequence that never comes. The JSON library's
        // strict dump throws on such text; here it must become U+FFFD (ef bf bd), and "after"
        // shows that the other values are saved with it.
        defaults.set("ssid", std::string("caf\xe9", 4));
        defaults.set("after", 1);
        EXPECT_TRUE(defaults.synchronize());
    }
    UserDefaults reopened(dir / "prefs.json");
    EXPECT_EQ(reopened.string("ssid"), "caf\xef\xbf\xbd");
    EXPECT_EQ(reopened.integer("after"), 1);
}

TEST(UserDefaults, MovedObserverTokenKeepsTheObservation) {
    hv::test::TempDir dir;
    UserDefaults defaults(dir / "prefs.json");
    int calls = 0;
    std::vector<UserDefaults::ObserverToken> tokens;
    tokens.push_back(defaults.observe("k", [&](const std::string&) { ++calls; }));
    tokens.reserve(16);  // moves the token to new storage
    defaults.set("k", 1);
    EXPECT_EQ(calls, 1);
    tokens.clear();
    // The value really changes from 1 to 2, so the count stays at 1 because the token's
    // destruction ended the observation.
    defaults.set("k", 2);
    EXPECT_EQ(calls, 1);
}
