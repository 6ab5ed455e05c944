#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "foundation/log/Log.h"
#include "foundation/log/LogScrubber.h"
#include "support/LogCapture.h"

using hv::log::obfuscateSensitiveData;

namespace {
struct Row {
    const char* name;
    std::string input;
    std::string expected;
};

void expectRows(const std::vector<Row>& rows) {
    for (const auto& row : rows) EXPECT_EQ(obfuscateSensitiveData(row.input), row.expected) << row.name;
}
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
    const std::string privateKey = "e84b5a6d2717c1003a13b431570353dbaca9146cf150c5f8575680feba52027a";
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
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], "configured with OBFUSCATED");
}

TEST(LogScrubber, InvalidUtf8WithoutKeywordsComesBackUnchanged) {
    const std::string bytes = "reply \xff\xfe tail";
    EXPECT_EQ(obfuscateSensitiveData(bytes), bytes);
}

TEST(LogCapture, FailsTheTestWhenAForbiddenValueIsLogged) {
    EXPECT_NONFATAL_FAILURE(
        {
            hv::test::LogCapture capture;
            capture.forbid("s3cret-value");
            HV_LOG_DEBUG("HelperTool: s3cret-value");
        },
        "forbidden value");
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
    EXPECT_TRUE(capture.contains("HelperTool: "));
}
