/*
 * Checks the OAuth 1.0 PLAINTEXT Authorization header in three steps: the exact text for each
 * combination of token and secret, the refusal of values that cannot stand inside a quoted header
 * value, and the header as the emulator received it. For the last step the pipeline sends a status
 * request, and a Python script using oauthlib verifies the logged header.
 */
#include <gmock/gmock.h>

#include "api/core/OAuthHeader.h"
#include "api/model/calls/AccountCalls.h"
#include "api/transport/EmulatorFixture.h"
#include "support/RunCommand.h"

namespace hv::test {
namespace {

using namespace hv::api;

// The signature is the consumer secret, an ampersand and the token secret, with the ampersand
// written as %26: S and U give S%26U. Without a usable pair the ampersand stays, giving S%26. An
// empty half makes the whole pair count as absent. The uneven spaces around the commas are part of
// the expected text.
TEST(OAuthHeader, FormsByteForByte) {
    const OAuthConsumer consumer{"K", "S"};
    const std::string prefix =
        R"(OAuth oauth_version="1.0", oauth_signature_method="PLAINTEXT", oauth_consumer_key="K")";
    struct Row {
        const char* name;
        std::optional<OAuthTokenPair> pair;
        bool withoutToken;
        std::string expected;
    } rows[] = {
        {"with a pair", OAuthTokenPair{"T", "U"}, false,
         prefix + R"(,oauth_token="T" ,oauth_signature="S%26U")"},
        {"without a pair", std::nullopt, false, prefix + R"(, oauth_signature="S%26")"},
        {"pair with an empty secret", OAuthTokenPair{"T", ""}, false, prefix + R"(, oauth_signature="S%26")"},
        {"pair with an empty token", OAuthTokenPair{"", "U"}, false, prefix + R"(, oauth_signature="S%26")"},
        {"token part not wanted", OAuthTokenPair{"T", "U"}, true, prefix + R"(, oauth_signature="S%26")"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(authorizationHeader(consumer, row.pair, row.withoutToken), row.expected) << row.name;
}

TEST(OAuthHeader, ValuesThatWouldBreakTheHeaderAreRefused) {
    // The explicit length 3 keeps the NUL and the b behind it; built from the literal alone, the
    // string would end after the a.
    for (const std::string& bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"),
                                   std::string("a\"b"), std::string("a\0b", 3)}) {
        // Each bad value is tried in all four places, and a refusal shows as an empty result.
        EXPECT_FALSE(authorizationHeader({bad, "S"}, std::nullopt, false));
        EXPECT_FALSE(authorizationHeader({"K", bad}, std::nullopt, false));
        EXPECT_FALSE(authorizationHeader({"K", "S"}, OAuthTokenPair{bad, "U"}, false));
        EXPECT_FALSE(authorizationHeader({"K", "S"}, OAuthTokenPair{"T", bad}, false));
    }
}

// Debian's python3-oauthlib (under /usr/bin/python3, not a python3 found first on PATH), an independent
// OAuth 1.0 implementation, accepts the header the emulator received.
class OAuthHeaderOnTheWire : public EmulatorFixture {};

// True when the script exits with 0, which needs the right method, the right version and a
// matching signature. An empty tokenSecret becomes None in Python, which stands for a request
// without a token.
bool oauthlibAccepts(const std::string& header, const std::string& tokenSecret) {
    static const char* script = R"(
import sys
from oauthlib.oauth1.rfc5849 import signature
header, client_secret, token_secret = sys.argv[1], sys.argv[2], sys.argv[3] or None
# The server side of oauthlib: parses the header and percent-decodes the oauth_ values.
params = dict(signature.collect_parameters(headers={"Authorization": header}, exclude_oauth_signature=False))
class Request: pass
request = Request()
request.signature = params["oauth_signature"]
ok = (params["oauth_signature_method"] == "PLAINTEXT" and params["oauth_version"] == "1.0"
      and signature.verify_plaintext(request, client_secret, token_secret))
print(sorted(params))
sys.exit(0 if ok else 1)
)";
    return runCommand({"/usr/bin/python3", "-c", script, header, kConsumerSecret, tokenSecret}).ok();
}

TEST_F(OAuthHeaderOnTheWire, Python3OauthlibVerifiesBothForms) {
    if (runCommand({"/usr/bin/python3", "-c", "import oauthlib"}).exitCode != 0)
        GTEST_SKIP() << "python3-oauthlib missing";
    // The form without a token has to come first, since the token set in the second pass stays in
    // the pipeline.
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "with token" : "without token");
        if (signedIn) pipeline->setOAuthToken(OAuthToken::make("tok-abc123", "sec-def456"));
        emulator->clearRequests();
        bool done = false;
        pipeline->send(std::make_shared<StatusCallV1>(1, baseUrl(), [&](auto, ApiResult) { done = true; }));
        ASSERT_TRUE(runUntil([&] { return done; }));
        const auto log = emulator->requests();
        ASSERT_EQ(log.size(), 1u);
        const auto header = log[0].header("Authorization");
        ASSERT_TRUE(header);
        EXPECT_TRUE(oauthlibAccepts(*header, signedIn ? "sec-def456" : ""));
        // Shows that the verifier can also say no: the same header must fail with a token secret
        // it was not signed with.
        EXPECT_FALSE(oauthlibAccepts(*header, signedIn ? "wrong" : "sec-def456"));
    }
}

}  // namespace
}  // namespace hv::test
