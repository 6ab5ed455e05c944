/*
 * Pins down the exact text the scrubber returns, in three ways. Tables of rows give input and
 * expected output for each kind of rule. PlainRules applies the same rules one after another with
 * ICU, and random texts must come out of both alike. The remaining tests cover values registered
 * at run time, bytes that are not UTF-8, and LogCapture, which has to fail a test when a forbidden
 * value is logged. Registered values are not taken back here, so they stay masked for later tests
 * in the same process.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <string>

#include "log/Log.h"
#include "log/LogScrubber.h"
#include "support/LogCapture.h"

using hv::log::obfuscateSensitiveData;

namespace {
struct Row {
    const char* name;
    std::string input;
    std::string expected;
};

// Uses EXPECT, so one wrong row does not hide the rows after it.
void expectRows(const std::vector<Row>& rows) {
    for (const auto& row : rows) EXPECT_EQ(obfuscateSensitiveData(row.input), row.expected) << row.name;
}

// The masking rules written out plainly, each pattern searched over the whole text: the scrubber must give
// the same text however it searches.
class PlainRules {
  public:
    // The order of the calls is part of the rules, since each step works on the text the previous
    // one left. The password and key patterns come first, so a value is masked whole before a
    // field rule can cut it at a comma or brace.
    PlainRules() {
        // The additional password and key patterns, as the scrubber has them (they keep capture group 1).
        add(R"(("[^"\\]*password"\s*:\s*)(?:"(?:[^"\\\n]|\\.)*(?:"|(?=[\r\n])|\z)|[^\s,}\]"]+))",
            R"("OBFUSCATED")", true);
        // The same rule for JSON held inside a JSON string, where each quote carries a backslash.
        // Three backslashes and a quote count as part of the value, so \"a\\\"b\" is masked to its
        // real end.
        add(R"((\\"[^"\\]*password\\"\s*:\s*))"
            R"((?:\\"(?:[^"\\]|\\\\\\"|\\\\\\\\|\\\\[^"\\])*(?:\\"|(?=[\r\n])|\z)|[^\s,}\]"\\]+))",
            R"(\"OBFUSCATED\")", true);
        // The value ends at an ampersand, white space or quote, so neighbouring parameters
        // survive. The names are not anchored at the front: "password=" also matches the end of
        // "x_auth_password=".
        add(R"(((?:password|x_auth_username|x_auth_machineid|oauth_token|oauth_token_secret|oauth_consumer_key|oauth_signature)=)[^&\s"]+)",
            "OBFUSCATED", true);
        add(R"(((?:private|preshared)_key=)[^\s"\\&,]+)", "OBFUSCATED", true);

        add(R"(password\\":\\"(.*)\\",\\")", "password:OBFUSCATED");
        for (std::string key :
             {"x_auth_username", "x_auth_password", "x_auth_machineid", "Authorization", "key"}) {
            add(key + ":.+(?=\n|$)", key + ": OBFUSCATED\"");
        }
        for (std::string key :
             {"oauth_token", "oauth_token_secret", "oauth_consumer_key", "oauth_signature"}) {
            // Both lazy parts need at least one character, so the opening quote is used up by the
            // first. For oauth_token="tk", oauth_nonce="n" the match therefore ends at the quote
            // before n, and n") is left over.
            add(key + R"(=.+?".+?")", key + "=OBFUSCATED");
            field(key);
        }
        // Without multiline mode $ matches only at the end of the text or before a final line
        // break, and the dots do not cross lines, so a path on an earlier line is not touched.
        add(R"(users\/me\/access_tokens.+?$)", R"(users/me/access_tokens/OBFUSCATED" \)");
        field("tokens");
        field("token");
        // Greedy up to the last ampersand on the line. The replacement turns = into a colon, so
        // the quote rule below no longer matches an occurrence this one has masked.
        add("filter_user_ip=.+&", "filter_user_ip: OBFUSCATED\"");
        add("filter_user_ip=.+\"", "filter_user_ip: OBFUSCATED\"");
        for (std::string key : {"id", "token_secret", "key", "secret", "user_id", "user_name", "user_email",
                                "radiuspassword"}) {
            field(key);
        }
    }

    // Runs the steps in order, rebuilding the whole text for each. Work is done in UTF-16, the
    // unit in which ICU reports match positions, and converted back at the end.
    std::string apply(const std::string& input) const {
        auto text = icu::UnicodeString::fromUTF8(input);
        for (const auto& step : steps_) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> matcher(step.pattern->matcher(text, status));
            icu::UnicodeString out;
            int32_t copied = 0;
            // The matcher reads text by reference, so the result is gathered in out and text is
            // replaced only after the last find.
            while (matcher->find(status) && U_SUCCESS(status)) {
                // Copies the unmatched text since the last match, and for a step that keeps its
                // group also the group, such as "password": before its value.
                const int32_t kept = step.keepsGroup ? matcher->end(1, status) : matcher->start(status);
                out.append(text, copied, kept - copied).append(step.replacement);
                copied = matcher->end(status);
            }
            // Adds what follows the last match; without a match copied is still 0 and the whole
            // text passes through.
            out.append(text, copied, text.length() - copied);
            text = out;
        }
        std::string result;
        return text.toUTF8String(result);
    }

  private:
    struct Step {
        std::unique_ptr<icu::RegexPattern> pattern;
        icu::UnicodeString replacement;
        bool keepsGroup;
    };

    void add(const std::string& pattern, const std::string& replacement, bool keepsGroup = false) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, error, status));
        // ASSERT returns from add only: a pattern that does not compile fails the test and is not
        // stored, while the constructor goes on with the next.
        ASSERT_TRUE(U_SUCCESS(status)) << pattern;
        steps_.push_back({std::move(compiled), icu::UnicodeString::fromUTF8(replacement), keepsGroup});
    }
    void field(const std::string& key) {
        add(key + ".+?:.+?[,]", key + ": OBFUSCATED\",");
        add(key + ".+?:.+?[}]", key + ": OBFUSCATED\"}");
    }

    std::vector<Step> steps_;
};
}  // namespace

TEST(LogScrubber, MasksWhatTheRulesName) {
    expectRows({
        {"empty text stays empty", "", ""},
        {"text without keywords is unchanged", "Connected to server 12 in 3.2 s",
         "Connected to server 12 in 3.2 s"},
        {"non-ASCII text without keywords is unchanged", "Grüße aus Köln ✓", "Grüße aus Köln ✓"},
        {"header keyword ignores case, replacement written as stored",
         "GET /v1\nauthorization: Bearer abc\nAccept: */*",
         "GET /v1\nAuthorization: OBFUSCATED\"\nAccept: */*"},
        {"non-ASCII text goes through the same rules", "Grüße\nauthorization: x",
         "Grüße\nAuthorization: OBFUSCATED\""},
        {"case folding of non-ASCII letters", "mon\u212Aey: v", "monkey: OBFUSCATED\""},
        {"line rule keeps the line feed", "x_auth_username:bob\nnext", "x_auth_username: OBFUSCATED\"\nnext"},
        {"line rules cover password and machine id", "x_auth_password:pw1\nx_auth_machineid:m-1",
         "x_auth_password: OBFUSCATED\"\nx_auth_machineid: OBFUSCATED\""},
        {"keyword inside a longer word", "monkey: banana", "monkey: OBFUSCATED\""},
        {"both matches of one pattern, text between survives", "x_auth_username:a\nmiddle\nx_auth_username:b",
         "x_auth_username: OBFUSCATED\"\nmiddle\nx_auth_username: OBFUSCATED\""},
        {"escaped body password is greedy within its line",
         R"({"body":"{\"password\":\"p1\",\"a\":\"b\",\"c\":\"d\"}"})",
         R"({"body":"{\"password:OBFUSCATEDc\":\"d\"}"})"},
        {"oauth parameter up to the second quote after it", R"(params oauth_token="tk", oauth_nonce="n")",
         R"(params oauth_token=OBFUSCATEDn")"},
        {"path on the last line, to its end", "GET users/me/access_tokens/123?x=1",
         "GET users/me/access_tokens/OBFUSCATED\" \\"},
        {"path before a final line feed", "users/me/access_tokens/1\n",
         "users/me/access_tokens/OBFUSCATED\" \\\n"},
        {"path on an earlier line is left alone", "users/me/access_tokens/123\nnext line",
         "users/me/access_tokens/123\nnext line"},
        {"query parameter up to the last ampersand", "GET /servers?filter_user_ip=1.2.3.4&limit=5 HTTP",
         "GET /servers?filter_user_ip: OBFUSCATED\"limit=5 HTTP"},
        {"field up to the next comma", R"(a "valid":1, b)", R"(a "valid: OBFUSCATED", b)"},
        {"field id also masks uuid, up to the closing brace", R"({"uuid":"abc"})", R"({"uuid: OBFUSCATED"})"},
        {"secret field", R"({"secret":"abc"})", R"({"secret: OBFUSCATED"})"},
        {"field rule's second step reaches the closing brace", R"({"token":"t1","n":2})",
         R"({"token: OBFUSCATED"})"},
    });
}

TEST(LogScrubber, MasksPasswordsAndKeysTheRulesMiss) {
    // The private value is used for both private_key and preshared_key; the public one must come
    // through, since no pattern names public_key=.
    const std::string privateKey = "e84a434e8025528aa827bf948ab185d24c759e875b0d99ac2c4321db3df85971";
    const std::string publicKey = "b85996fecc9c7f1fc6d2572a76eda11d59bcd20be8e543b15ce4bd85a8e75a33";
    expectRows({
        {"plain JSON password member", R"({"username":"bob","password":"hunter2"})",
         R"({"username":"bob","password":"OBFUSCATED"})"},
        {"JSON password with separators inside", R"({"password": "a,b:c}d", "x": 1})",
         R"({"password": "OBFUSCATED", "x": 1})"},
        {"member names that contain password", R"({"new_password":"n1","RadiusPassword":7})",
         R"({"new_password":"OBFUSCATED","radiuspassword: OBFUSCATED"})"},
        {"escaped password as the last member", R"({"body":"{\"user\":\"bob\",\"password\":\"hunter2\"}"})",
         R"({"body":"{\"user\":\"bob\",\"password\":\"OBFUSCATED\"}"})"},
        {"escaped password holding an escaped quote", R"({\"password\":\"a\\\"b\"})",
         R"({\"password\":\"OBFUSCATED\"})"},
        {"form-encoded credentials", "x_auth_mode=client_auth&x_auth_username=bob&x_auth_password=hunter2",
         "x_auth_mode=client_auth&x_auth_username=OBFUSCATED&x_auth_password=OBFUSCATED"},
        {"form-encoded oauth values", "oauth_token=tk1&oauth_signature=sg%3D&oauth_nonce=n",
         "oauth_token=OBFUSCATED&oauth_signature=OBFUSCATED&oauth_nonce=n"},
        {"WireGuard configuration keys",
         "set=1\nprivate_key=" + privateKey + "\npublic_key=" + publicKey + "\npreshared_key=" + privateKey +
             "\n",
         "set=1\nprivate_key=OBFUSCATED\npublic_key=" + publicKey + "\npreshared_key=OBFUSCATED\n"},
    });
}

TEST(LogScrubber, GivesTheSameTextAsTheRulesAppliedPlainly) {
    const PlainRules rules;
    // clang-format off
    const std::vector<std::string> pieces = {
        "id", "ID", "key", "Key:", "token", "tokens", "secret", "user_id", "oauth_token", "oauth_token=",
        "filter_user_ip=", "users/me/access_tokens", "authorization:", "x_auth_username:", R"(password\":\")",
        R"(\",\")", R"("password":)", "private_key=", ":", ",", "}", "{", "\"", "&", "=", "\n", "\r", "\v",
        " ", "a", "7", "é", "\u2028", "\u212A"};
    // clang-format on
    std::mt19937 random(20240501);
    // The generator is seeded with a constant and reduced with %, so each run tests the same 3000
    // texts of 0 to 39 pieces.
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        ASSERT_EQ(obfuscateSensitiveData(text), rules.apply(text))
            << "input: " << ::testing::PrintToString(text);
    }
}

TEST(LogScrubber, NoPieceOfAPasswordSurvivesTheFieldRules) {
    // The "id" field rule alone would cut this value at its comma and leave the second half in the line.
    const auto scrubbed = obfuscateSensitiveData(R"({"name":"valid","password":"hunter,2x9"})");
    EXPECT_EQ(scrubbed.find("hunter"), std::string::npos) << scrubbed;
    EXPECT_EQ(scrubbed.find("2x9"), std::string::npos) << scrubbed;
}

TEST(LogScrubber, MasksRegisteredSecretsEverywhere) {
    const std::string secret = "4c8b1e7f-test-only-secret";
    hv::log::addMaskedSecret(secret);
    hv::log::addMaskedSecret("");
    EXPECT_EQ(obfuscateSensitiveData("consumer " + secret + " used"), "consumer OBFUSCATED used");

    // Also in log calls that do not go through the scrubber.
    hv::test::LogCapture capture;
    capture.forbid(secret);
    HV_LOG_INFO("configured with " + secret);
    // ASSERT, because the next line indexes the first element and needs it to exist.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], "configured with OBFUSCATED");
}

TEST(LogScrubber, ATextScrubbedBeforeAValueIsRegisteredIsMaskedAfter) {
    const std::string value = "9d2f61aa-registered-later";
    const std::string line = "$ curl -v \\\n\t-X GET \\\n\t\"https://h.test/hv/status?rid=" + value + "\"";
    // The line holds "id" in "rid=" but no colon after it, so no rule applies. Scrubbing it twice
    // before registering the value makes sure that a result remembered from then would not be
    // given out afterwards.
    ASSERT_EQ(obfuscateSensitiveData(line), line);
    ASSERT_EQ(obfuscateSensitiveData(line), line);
    hv::log::addMaskedSecret(value);
    EXPECT_EQ(obfuscateSensitiveData(line).find(value), std::string::npos);
}

TEST(LogScrubber, InvalidUtf8WithoutKeywordsComesBackUnchanged) {
    // A round trip through UTF-16, as in PlainRules, would turn these two bytes into replacement
    // characters, so equality shows they were passed on as they are.
    const std::string bytes = "reply \xff\xfe tail";
    EXPECT_EQ(obfuscateSensitiveData(bytes), bytes);
}

TEST(LogCapture, FailsTheTestWhenAForbiddenValueIsLogged) {
    // Passes only if the block raises exactly one non-fatal failure with this text. The capture
    // lives inside the block, so its destruction is watched too.
    EXPECT_NONFATAL_FAILURE(
        {
            hv::test::LogCapture capture;
            capture.forbid("s3cret-value");
            HV_LOG_DEBUG("HelperTool: s3cret-value");
        },
        "forbidden value");
    // The reverse order: a line captured before forbid is called counts as well.
    EXPECT_NONFATAL_FAILURE(
        {
            hv::test::LogCapture capture;
            HV_LOG_DEBUG("logged before forbid: s3cret-value");
            capture.forbid("s3cret-value");
        },
        "forbidden value");

    hv::test::LogCapture capture;
    capture.forbid("hunter2");
    HV_LOG_INFO("HelperTool: " + obfuscateSensitiveData(R"({"password":"hunter2"})"));
    // Shows that the line did reach the capture, so the lack of a failure is not due to nothing
    // having been logged.
    EXPECT_TRUE(capture.contains("HelperTool: "));
}
