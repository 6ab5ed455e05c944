/*
 * Feeds JSON messages to the call factory and compares, as text, what the resulting calls do to a
 * delegate. A message is decoded, the call is executed on a recording delegate, and the recorded
 * lines are matched with the expected one, while a log capture tells whether decoding reported an
 * error. Separate tests cover the function name a call keeps, the mapping between close reasons
 * and their texts, and the script that answers a setting request. Table rows do not depend on each
 * other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/BannerScriptCall.h"
#include "support/LogCapture.h"

namespace hv {
namespace {

// Writes each operation it receives as one line, arguments in brackets.
class RecordingDelegate : public JSCallDelegate {
  public:
    // Holds the operations in order of arrival. Comparing the whole vector also catches an
    // operation that runs twice or an extra one beside the expected one.
    std::vector<std::string> calls;

    void setTitle(const std::string& title) override { calls.push_back("setTitle(" + title + ")"); }
    void canClose(bool closeable) override {
        // The std::string is needed because flag returns a C string, and two C strings cannot be
        // joined with +.
        calls.push_back(std::string("canClose(") + flag(closeable) + ")");
    }
    void forcePopup(bool force) override { calls.push_back(std::string("forcePopup(") + flag(force) + ")"); }
    // std::to_string keeps the sign and all digits, so the rows at the int64 bounds are compared
    // exactly.
    void setSize(std::int64_t width, std::int64_t height) override {
        calls.push_back("setSize(" + std::to_string(width) + "," + std::to_string(height) + ")");
    }
    // The callback comes from the top level of the message, beside params. A message that has it
    // inside params, or not at all, is a decode error and never gets here. Arguments are joined by
    // an unescaped comma, so rows should use values without one.
    void getSetting(const std::string& setting, const std::string& callback) override {
        calls.push_back("getSetting(" + setting + "," + callback + ")");
    }
    void setSetting(const std::string& name, const std::string& value) override {
        calls.push_back("setSetting(" + name + "," + value + ")");
    }
    void showPopup(const std::string& bannerName) override {
        calls.push_back("showPopup(" + bannerName + ")");
    }
    // The popupResult field is optional: when it is absent or a number, the reason is ok. Known
    // texts match in any case, so "TIMEOUT" arrives as timeout, and an unrecognised text such as
    // "maybe" arrives as unknown. The params object itself is required.
    void closePopup(BannerCloseReason result) override {
        calls.push_back("closePopup(" + std::string(bannerCloseReasonText(result)) + ")");
    }
    // This operation and disconnect need nothing from params: they run when it is absent and also
    // when it is not an object, such as 5 or [1].
    void openMyAccount() override { calls.push_back("openMyAccount()"); }
    void goLoginScreen() override { calls.push_back("goLoginScreen()"); }
    // Both openURL and openAuthURL arrive here and differ in the auth flag. An openURL with empty
    // params still runs, with an empty address, but without params it is a decode error.
    void openUrl(const std::string& url, bool auth) override {
        calls.push_back("openUrl(" + url + "," + flag(auth) + ")");
    }
    // The texts "10,20", "10,,20" and "10,20,30" all arrive as custom 10 20: empty pieces are
    // skipped and a third number is ignored. Position names match in any case. Text that is
    // neither, such as "," or "10, 20" with its blank, arrives as center.
    void setWindowPosition(const BannerPosition& position) override {
        // Indexed by the numeric value of position.kind, so the order must match that of
        // BannerPosition::Kind. A kind added or moved there needs the same change here, or rows
        // would show the wrong name.
        static const char* kNames[] = {"custom",  "center",      "leftBottom",
                                       "leftTop", "rightBottom", "rightTop"};
        std::string text = kNames[static_cast<int>(position.kind)];
        // Coordinates are written for custom positions only, so a row with a named position does
        // not check x and y.
        if (position.kind == BannerPosition::Kind::custom)
            text += " " + std::to_string(position.x) + " " + std::to_string(position.y);
        calls.push_back("setWindowPosition(" + text + ")");
    }
    void disconnect() override { calls.push_back("disconnect()"); }

  private:
    // Gives words because std::to_string would turn a bool into 1 or 0.
    static const char* flag(bool value) { return value ? "true" : "false"; }
};

// One message with its expected outcome. The call and the log flag are separate because a message
// can end in three ways: an operation, a logged decode error without an operation, or silence when
// func is not in the table.
struct Row {
    const char* label;
    std::string json;
    std::string call;  // empty: no call
    bool logsError;
};

// Stops after the colon, so the rows do not depend on the wording of the error that follows.
constexpr const char* kDecodeError = "Could not decode a banner function call with error: ";

// The func value matches in any case but otherwise exactly: "SETTITLE" works, "setTitle " with a
// trailing blank does not. Keys are case-sensitive, so "FUNC" counts as a missing func. An unknown
// function is dropped without a log line, while a known one with missing or wrongly typed required
// fields logs an error.
TEST(BannerScriptCall, MessagesDecodeIntoTheirOperations) {
    // Flags and sizes travel as JSON strings, and a real JSON boolean or number is a decode error.
    // Only the exact text "true" means true. A size that is not a complete int64 number becomes
    // 500, each dimension on its own: "abc" and "300" give 500,300, and 9223372036854775808, one
    // above the maximum, gives 500.
    const std::vector<Row> rows = {
        {"setTitle", R"({"func":"setTitle","params":{"title":"Hi"}})", "setTitle(Hi)", false},
        {"func in capitals", R"({"func":"SETTITLE","params":{"title":"A"}})", "setTitle(A)", false},
        {"func in mixed case", R"({"func":"SetTitle","params":{"title":"B"}})", "setTitle(B)", false},
        {"func with a trailing blank", R"({"func":"setTitle ","params":{"title":"A"}})", "", false},
        {"func outside the table", R"({"func":"reboot","params":{}})", "", false},
        {"keys are case-sensitive", R"({"FUNC":"setTitle","params":{"title":"A"}})", "", true},
        {"func not a string", R"({"func":3})", "", true},
        {"top level an array", R"(["setTitle"])", "", true},
        {"not JSON", "setTitle", "", true},
        {"setTitle without params", R"({"func":"setTitle"})", "", true},
        {"setTitle with params not an object", R"({"func":"setTitle","params":"x"})", "", true},
        {"unknown keys ignored", R"({"func":"setTitle","x":1,"params":{"title":"T","y":2}})", "setTitle(T)",
         false},
        {"canClose true", R"({"func":"canClose","params":{"closeable":"true"}})", "canClose(true)", false},
        {"canClose TRUE", R"({"func":"canClose","params":{"closeable":"TRUE"}})", "canClose(false)", false},
        {"canClose 1", R"({"func":"canClose","params":{"closeable":"1"}})", "canClose(false)", false},
        {"canClose JSON boolean", R"({"func":"canClose","params":{"closeable":true}})", "", true},
        {"forcePopup true", R"({"func":"forcePopup","params":{"setForce":"true"}})", "forcePopup(true)",
         false},
        {"forcePopup empty", R"({"func":"forcePopup","params":{"setForce":""}})", "forcePopup(false)", false},
        {"setSize", R"({"func":"setSize","params":{"width":"640","height":"-20"}})", "setSize(640,-20)",
         false},
        {"setSize plus sign", R"({"func":"setSize","params":{"width":"+7","height":"8"}})", "setSize(7,8)",
         false},
        {"setSize abc", R"({"func":"setSize","params":{"width":"abc","height":"300"}})", "setSize(500,300)",
         false},
        {"setSize leading blank", R"({"func":"setSize","params":{"width":" 640","height":"3"}})",
         "setSize(500,3)", false},
        {"setSize empty", R"({"func":"setSize","params":{"width":"","height":"3"}})", "setSize(500,3)",
         false},
        {"setSize sign only", R"({"func":"setSize","params":{"width":"-","height":"+"}})", "setSize(500,500)",
         false},
        {"setSize two signs", R"({"func":"setSize","params":{"width":"+-5","height":"--5"}})",
         "setSize(500,500)", false},
        {"setSize out of range",
         R"({"func":"setSize","params":{"width":"9223372036854775808","height":"1"}})", "setSize(500,1)",
         false},
        {"setSize int64 bounds",
         R"({"func":"setSize","params":{"width":"9223372036854775807","height":"-9223372036854775808"}})",
         "setSize(9223372036854775807,-9223372036854775808)", false},
        {"setSize JSON number", R"({"func":"setSize","params":{"width":640,"height":"3"}})", "", true},
        {"setSize missing height", R"({"func":"setSize","params":{"width":"640"}})", "", true},
        {"position 10,20", R"({"func":"setWindowPosition","params":{"position":"10,20"}})",
         "setWindowPosition(custom 10 20)", false},
        {"position doubled comma", R"({"func":"setWindowPosition","params":{"position":"10,,20"}})",
         "setWindowPosition(custom 10 20)", false},
        {"position third number", R"({"func":"setWindowPosition","params":{"position":"10,20,30"}})",
         "setWindowPosition(custom 10 20)", false},
        {"position negative", R"({"func":"setWindowPosition","params":{"position":"-5,-6"}})",
         "setWindowPosition(custom -5 -6)", false},
        {"position blank after comma", R"({"func":"setWindowPosition","params":{"position":"10, 20"}})",
         "setWindowPosition(center)", false},
        {"position RightTop", R"({"func":"setWindowPosition","params":{"position":"RightTop"}})",
         "setWindowPosition(rightTop)", false},
        {"position leftbottom", R"({"func":"setWindowPosition","params":{"position":"leftbottom"}})",
         "setWindowPosition(leftBottom)", false},
        {"position LEFTTOP", R"({"func":"setWindowPosition","params":{"position":"LEFTTOP"}})",
         "setWindowPosition(leftTop)", false},
        {"position rightBottom", R"({"func":"setWindowPosition","params":{"position":"rightBottom"}})",
         "setWindowPosition(rightBottom)", false},
        {"position lone comma", R"({"func":"setWindowPosition","params":{"position":","}})",
         "setWindowPosition(center)", false},
        {"position empty", R"({"func":"setWindowPosition","params":{"position":""}})",
         "setWindowPosition(center)", false},
        {"getSetting", R"({"func":"getSetting","params":{"settingname":"seen"},"callback":"cb"})",
         "getSetting(seen,cb)", false},
        {"getSetting without callback", R"({"func":"getSetting","params":{"settingname":"seen"}})", "", true},
        {"getSetting callback inside params",
         R"({"func":"getSetting","params":{"settingname":"seen","callback":"cb"}})", "", true},
        {"setSetting", R"({"func":"setSetting","params":{"settingname":"a","settingvalue":"b"}})",
         "setSetting(a,b)", false},
        {"setSetting without value", R"({"func":"setSetting","params":{"settingname":"a"}})", "", true},
        {"showPopup", R"({"func":"showPopup","params":{"bannerName":"spring"}})", "showPopup(spring)", false},
        {"showPopup without name", R"({"func":"showPopup","params":{}})", "", true},
        {"closePopup empty params", R"({"func":"closePopup","params":{}})", "closePopup(ok)", false},
        {"closePopup without params", R"({"func":"closePopup"})", "", true},
        {"closePopup params not object", R"({"func":"closePopup","params":[]})", "", true},
        {"closePopup cancel", R"({"func":"closePopup","params":{"popupResult":"cancel"}})",
         "closePopup(cancel)", false},
        {"closePopup convert", R"({"func":"closePopup","params":{"popupResult":"convert"}})",
         "closePopup(convert)", false},
        {"closePopup TIMEOUT", R"({"func":"closePopup","params":{"popupResult":"TIMEOUT"}})",
         "closePopup(timeout)", false},
        {"closePopup maybe", R"({"func":"closePopup","params":{"popupResult":"maybe"}})",
         "closePopup(unknown)", false},
        {"closePopup result a number", R"({"func":"closePopup","params":{"popupResult":3}})",
         "closePopup(ok)", false},
        {"openURL empty params", R"({"func":"openURL","params":{}})", "openUrl(,false)", false},
        {"openURL without params", R"({"func":"openURL"})", "", true},
        {"openAuthURL", R"({"func":"openAuthURL","params":{"url":"https://x.test/a"}})",
         "openUrl(https://x.test/a,true)", false},
        {"openMyAccount without params", R"({"func":"openMyAccount"})", "openMyAccount()", false},
        {"openMyAccount params anything", R"({"func":"openMyAccount","params":5})", "openMyAccount()", false},
        {"goLoginScreen empty params", R"({"func":"goLoginScreen","params":{}})", "goLoginScreen()", false},
        {"disconnect params anything", R"({"func":"disconnect","params":[1]})", "disconnect()", false},
        {"disconnect without params", R"({"func":"disconnect"})", "disconnect()", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Opened before the factory call so that errors logged while decoding are seen, and
        // created per row so that an earlier row's error cannot count for this one.
        test::LogCapture capture;
        RecordingDelegate delegate;
        const auto call = JavascriptCallFactory::factory(row.json);
        // The factory returns an empty result for undecodable messages and unknown functions. The
        // delegate then stays untouched and must match the empty vector below.
        if (call) call->execute(delegate);
        EXPECT_EQ(delegate.calls, row.call.empty() ? std::vector<std::string>{} : std::vector{row.call});
        // Compared in both directions: a missing error fails the row, and so does an error logged
        // for a message that should decode or be dropped silently.
        EXPECT_EQ(capture.contains(kDecodeError), row.logsError);
    }
}

// Matching ignores case, yet name() must return the spelling from the message and not the one in
// the table.
TEST(BannerScriptCall, RecordKeepsTheFunctionNameAsSent) {
    const auto call = JavascriptCallFactory::factory(R"({"func":"SetTitle","params":{"title":"x"}})");
    // Has to stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name(), "SetTitle");
}

// This lookup is case-sensitive, unlike popupResult in a message: "OK" finds nothing here.
TEST(BannerScriptCall, CloseReasonTextsMatchExactly) {
    // The enumerator is spelled unkown but its text is "unknown". The text is what scripts send,
    // so the enumerator's spelling must not be accepted, as the last check confirms.
    EXPECT_EQ(bannerCloseReasonText(BannerCloseReason::unkown), "unknown");
    EXPECT_EQ(bannerCloseReasonFromText("unknown"), BannerCloseReason::unkown);
    EXPECT_EQ(bannerCloseReasonFromText("convert"), BannerCloseReason::convert);
    EXPECT_EQ(bannerCloseReasonFromText("OK"), std::nullopt);
    EXPECT_EQ(bannerCloseReasonFromText("unkown"), std::nullopt);
}

// The callback goes into the script as code, so it must be one or more identifiers joined by dots,
// such as window.app.$on_1. A digit at the start, an empty part, a trailing dot or a call makes it
// invalid. The value goes in as a quoted string literal.
TEST(BannerScriptCall, SettingAnswerIsALiteralOfTheValueForIdentifierCallbacksOnly) {
    struct AnswerRow {
        const char* label;
        std::string callback;
        std::string value;
        // Holds std::nullopt where the callback is refused and no script is built.
        std::optional<std::string> script;
    };
    // The literal uses single quotes, so a single quote and a backslash each gain a backslash.
    // Line feed, carriage return, U+2028 and U+2029 become escape sequences, because a raw line
    // break would end the literal early. Double quotes, accented letters and markup pass
    // unchanged. In the expected strings "\\n" is a backslash followed by n, not a line break.
    const std::vector<AnswerRow> rows = {
        {"plain", "cb", "v", "cb('v')"},
        {"missing value", "cb", "", "cb('')"},
        {"dotted callback", "window.app.$on_1", "v", "window.app.$on_1('v')"},
        {"quote and backslash", "cb", R"(it's \ here)", R"(cb('it\'s \\ here'))"},
        {"line breaks", "cb", "a\nb\rc", "cb('a\\nb\\rc')"},
        {"line and paragraph separators", "cb", "a\u2028b\u2029c", "cb('a\\u2028b\\u2029c')"},
        {"other text unchanged", "cb", "\"é\"</script>", "cb('\"é\"</script>')"},
        {"callback with a call", "alert(1);cb", "v", std::nullopt},
        {"callback starting with a digit", "1cb", "v", std::nullopt},
        {"callback with empty part", "a..b", "v", std::nullopt},
        {"callback ending in a dot", "a.", "v", std::nullopt},
        {"empty callback", "", "v", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(settingAnswerScript(row.callback, row.value), row.script);
    }
}

}  // namespace
}  // namespace hv
