// The start-up application as the preferences keep it: a binary property list that another property-list
// implementation (Python's plistlib) reads as the three typed keys, and reads back what that one writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "SettingsFixture.h"
#include "foundation/Base64.h"
#include "support/RunCommand.h"

namespace hv {
namespace {

// plistlib's view of a property list given as base64, as JSON (data as base64 text).
nlohmann::json readWithPlistlib(const std::string& base64) {
    // The script takes the base64 text on standard input and accepts the binary format only, so a
    // property list in XML would make it fail. Latin-1 maps every byte to a character, which lets
    // the first eight bytes go into JSON whatever they are; byte values go in as base64 because
    // JSON has no type for them.
    const auto result = test::runCommand(
        {"/usr/bin/python3", "-c",
         "import base64, json, plistlib, sys\n"
         "raw = base64.b64decode(sys.stdin.read())\n"
         "value = plistlib.loads(raw, fmt=plistlib.FMT_BINARY)\n"
         "print(json.dumps({'head': raw[:8].decode('latin-1'), 'keys': list(value),\n"
         "                  'value': {k: base64.b64encode(v).decode() if isinstance(v, bytes) else v\n"
         "                            for k, v in value.items()}}))\n"},
        {std::chrono::seconds(20), base64});
    EXPECT_TRUE(result.ok()) << result.describe();
    return nlohmann::json::parse(result.out, nullptr, false);
}

TEST(SavedApplicationTest, StoredAsABinaryPropertyListThatOtherReadersUnderstand) {
    if (!test::findTool("python3")) GTEST_SKIP() << "python3 is not installed";
    test::SettingsWorld world;
    auto& settings = world.make();
    // The length of 5 keeps the closing zero byte, which a plain C string would lose. The 0x89 in
    // front is not valid UTF-8, so the icon has to be kept as data and not as text.
    settings.setSavedStartupApplication(
        SavedApplication{"Mail", "org.mail.desktop", std::string("\x89PNG\0", 5)});

    const auto stored = world.defaults->string("savedStartupApplication");
    ASSERT_TRUE(stored) << "kept as base64 text";
    const auto seen = readWithPlistlib(*stored);
    EXPECT_EQ(seen["head"], "bplist00");
    // Compared as an array, so the order of the keys counts as well as their names.
    EXPECT_EQ(seen["keys"], nlohmann::json({"displayName", "bundleIdentifier", "icon"}));
    EXPECT_EQ(seen["value"]["displayName"], "Mail");
    EXPECT_EQ(seen["value"]["bundleIdentifier"], "org.mail.desktop");
    EXPECT_EQ(seen["value"]["icon"], base64Encode(std::string("\x89PNG\0", 5)));
}

TEST(SavedApplicationTest, ReadsWhatAnotherWriterStoredAndRejectsOtherShapes) {
    if (!test::findTool("python3")) GTEST_SKIP() << "python3 is not installed";
    struct Case {
        const char* what;
        const char* pythonValue;  // the dictionary plistlib writes
        bool readable;
    };
    const Case cases[] = {
        {"all three keys", "{'displayName': 'Files', 'bundleIdentifier': 'org.files.desktop', 'icon': b'ab'}",
         true},
        {"no icon", "{'displayName': 'Files', 'bundleIdentifier': 'org.files.desktop'}", false},
        {"icon as text", "{'displayName': 'Files', 'bundleIdentifier': 'org.files.desktop', 'icon': 'ab'}",
         false},
        {"name as number", "{'displayName': 3, 'bundleIdentifier': 'org.files.desktop', 'icon': b''}", false},
        {"a list", "['Files']", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's text is pasted into the script as a Python expression. plistlib sorts keys by
        // default, so the first case arrives with bundleIdentifier ahead of displayName and must
        // still be read.
        const auto made =
            test::runCommand({"/usr/bin/python3", "-c",
                              std::string("import base64, plistlib\nprint(base64.b64encode(plistlib.dumps(") +
                                  c.pythonValue + ", fmt=plistlib.FMT_BINARY)).decode())"});
        ASSERT_TRUE(made.ok()) << made.describe();
        test::SettingsWorld world;
        // print ends its output with a newline, which is not part of the base64 text.
        world.defaults->set("savedStartupApplication", made.out.substr(0, made.out.find('\n')));
        const auto read = world.make().savedStartupApplication();
        // Fatal, so past this point a value is present exactly when the case is readable.
        ASSERT_EQ(read.has_value(), c.readable);
        if (!read) continue;
        EXPECT_EQ(read->displayName, "Files");
        EXPECT_EQ(read->bundleIdentifier, "org.files.desktop");
        EXPECT_EQ(read->icon, "ab");
    }
}

TEST(SavedApplicationTest, RecordsNamingTheSameApplicationAreEqual) {
    // The bundle identifier decides: the names differ in this pair, while in the next one a
    // different identifier alone sets the records apart.
    EXPECT_EQ((SavedApplication{"Mail", "org.mail.desktop", "a"}),
              (SavedApplication{"Post", "org.mail.desktop", ""}));
    EXPECT_NE((SavedApplication{"Mail", "org.mail.desktop", "a"}),
              (SavedApplication{"Mail", "org.mail2.desktop", "a"}));
}

}  // namespace
}  // namespace hv
