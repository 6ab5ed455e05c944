/*
 * Runs LinkResolver against a local HTTPS link service and checks the query it sends, the address
 * it picks from the answer and what callers get when an answer is unusable. The fixture gives the
 * resolver lambdas that read its fields when called, so a test can change the host, click id or
 * language and resolve again without installing a new environment. Its resolve() helper turns the
 * run loop until the completion arrives. The closing tests need no server and cover the system
 * language and the page keys.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "shell/LinkResolver.h"
#include "platform/http/HttpSession.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/TestPki.h"
#include "support/VirtualRunLoop.h"

namespace hv::app {
namespace {

using hv::test::Reply;
using ::testing::HasSubstr;

// The object is left open so that item() can add language fields and the closing brace. The
// "unknown" array shows that extra fields do not stop an item from decoding.
constexpr const char* kItem = R"({"id": 7, "name": "Terms", "description": "d", "url": "u",
  "environment": "live", "parsedURL": "https://www.halvane.example/terms", "unknown": [1, 2])";

// The comma is added only when language fields follow, so item("") is still valid JSON and offers
// parsedURL alone.
std::string item(const std::string& languages) {
    return std::string(kItem) + (languages.empty() ? "" : ", " + languages) + "}";
}

class LinkResolverTest : public ::testing::Test {
  protected:
    LinkResolverTest() : leaf_(pki_.leaf("links", {{"localhost"}, {"127.0.0.1"}})), server_(leaf_) {
        HttpSessionConfiguration configuration;
        configuration.caBundlePath = pki_.root().cert.string();
        session_ = std::make_shared<HttpSession>(configuration);
        useEnvironment();
    }
    // The installed lambdas capture this fixture, so they must not stay behind after it.
    ~LinkResolverTest() override { LinkResolver::setEnvironment({}); }

    void useEnvironment() {
        LinkResolver::Environment env;
        // The session pointer is copied at this moment, unlike the fields below, which are read on
        // demand. A test that replaced session_ would have to call this method again.
        env.session = session_;
        env.apiHost = [this] { return apiHost_; };
        env.clickId = [this] { return clickId_; };
        env.languageCode = [this] { return language_; };
        LinkResolver::setEnvironment(env);
    }

    // Resolves the key against the local link service and waits for the completion.
    std::optional<std::string> resolve(const std::string& key,
                                       std::optional<std::string> auth = std::nullopt) {
        // The completion writes to these locals by reference, so the method must not return while
        // a completion can still arrive.
        bool done = false, onMain = false;
        int calls = 0;
        std::optional<std::string> address;
        LinkResolver::resolve(key, auth, [&](std::optional<std::string> result) {
            ++calls;
            done = true;
            onMain = MainQueue::shared().isCurrent();
            address = std::move(result);
        });
        EXPECT_TRUE(loop_.runUntil([&] { return done; }));
        // Gives a second completion another 20 ms to appear; the count below would then be 2 and
        // fail the test.
        loop_.runUntil([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMain) << "completion on the main queue";
        return address;
    }

    hv::test::VirtualRunLoop loop_;
    hv::test::TestPki pki_;
    hv::test::CertFiles leaf_;
    hv::test::HttpsTestServer server_;
    std::shared_ptr<HttpSession> session_;
    // This initializer asks the server for its host and port, so server_ has to be declared above
    // it.
    std::string apiHost_ = server_.host() + ":" + std::to_string(server_.port());
    std::optional<std::string> clickId_ = "abc";
    std::optional<std::string> language_ = "de";
};

// An address for the current language wins if it is a non-empty string; otherwise parsedURL is
// used, never the English entry as a stand-by. With no language code the query still says lang=en,
// yet the "en" address is not picked. The parameters are sorted by name: clickid, lang,
// partnersId.
TEST_F(LinkResolverTest, PicksTheAddressByLanguageAndSendsTheParametersInNameOrder) {
    struct Row {
        const char* name;
        std::optional<std::string> language;
        std::optional<std::string> clickId;
        std::string languages;
        std::string expected;
        std::string query;
    };
    const std::string parsed = "https://www.halvane.example/terms";
    // In the last row "a b&c=d/é" is escaped byte by byte in UTF-8: the space gives %20, & gives
    // %26, = gives %3D, / gives %2F, and é becomes the two bytes %C3%A9.
    const Row rows[] = {
        {"de with a de address", "de", "abc", R"("en": "https://e/en", "de": "https://e/de")", "https://e/de",
         "clickid=abc&lang=de&partnersId=1"},
        {"de empty: parsedURL, not en", "de", "abc", R"("en": "https://e/en", "de": "")", parsed,
         "clickid=abc&lang=de&partnersId=1"},
        {"de absent: parsedURL", "de", "abc", R"("en": "https://e/en", "fr": "https://e/fr")", parsed,
         "clickid=abc&lang=de&partnersId=1"},
        {"de null counts as absent", "de", "abc", R"("de": null)", parsed,
         "clickid=abc&lang=de&partnersId=1"},
        {"last language of the list", "ru", "abc", R"("ru": "https://e/ru")", "https://e/ru",
         "clickid=abc&lang=ru&partnersId=1"},
        {"a language outside the eight", "ja", "abc", R"("en": "https://e/en")", parsed,
         "clickid=abc&lang=ja&partnersId=1"},
        {"no language code: lang=en, parsedURL without looking at en", std::nullopt, "abc",
         R"("en": "https://e/en")", parsed, "clickid=abc&lang=en&partnersId=1"},
        {"empty click id is left out", "fr", "", R"("fr": "https://e/fr")", "https://e/fr",
         "lang=fr&partnersId=1"},
        {"no click id stored", "it", std::nullopt, R"("it": "https://e/it")", "https://e/it",
         "lang=it&partnersId=1"},
        {"click id percent-encoded", "es", "a b&c=d/é", R"("es": "https://e/es")", "https://e/es",
         "clickid=a%20b%26c%3Dd%2F%C3%A9&lang=es&partnersId=1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        language_ = row.language;
        clickId_ = row.clickId;
        // Without this the requests of earlier rows would still be listed, and the check for
        // exactly one request would fail from the second row on.
        server_.clearRequests();
        server_.route("GET", "/hv/links/go_terms_of_service", Reply::json(200, item(row.languages)));
        EXPECT_EQ(resolve("go_terms_of_service"), row.expected);
        const auto requests = server_.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path(), "/hv/links/go_terms_of_service");
        EXPECT_EQ(requests[0].query(), row.query);
    }
}

// The body alone decides: a 404 with a complete item yields its address, while a 200 with a broken
// one yields none.
TEST_F(LinkResolverTest, AnswersThatDoNotDecodeGiveNoAddressWhateverTheStatus) {
    struct Row {
        const char* name;
        Reply reply;
        std::optional<std::string> expected;
    };
    const std::string full = item(R"("de": "https://e/de")");
    // A missing required field rejects the whole item even when a usable address is present. A
    // language field of the wrong type does the same instead of falling back to parsedURL, whereas
    // null, in the test above, counts as absent.
    const Row rows[] = {
        {"environment missing, parsedURL present",
         Reply::json(200, R"({"id": 1, "name": "n", "description": "d", "url": "u",
                             "parsedURL": "https://e/p", "de": "https://e/de"})"),
         std::nullopt},
        {"id as text", Reply::json(200, R"({"id": "1", "name": "n", "description": "d", "url": "u",
                                           "environment": "e", "parsedURL": "https://e/p"})"),
         std::nullopt},
        {"language field of another type", Reply::json(200, item(R"("de": 5)")), std::nullopt},
        {"not JSON", Reply::text(200, "<html>maintenance</html>"), std::nullopt},
        {"empty body", Reply::text(200, ""), std::nullopt},
        {"an error page that decodes is used", Reply::json(404, full), "https://e/de"},
        {"an error page that does not decode", Reply::text(500, "{}"), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row keeps an earlier row's error line from satisfying the check
        // below.
        hv::test::LogCapture capture;
        server_.route("GET", "/hv/links/go_help", row.reply);
        EXPECT_EQ(resolve("go_help"), row.expected);
        if (!row.expected) {
            EXPECT_TRUE(capture.contains("Error decoding link item for request: https://" + apiHost_ +
                                         "/hv/links/go_help?clickid=abc&lang=de&partnersId=1"));
        }
    }
}

TEST_F(LinkResolverTest, NetworkFailureGivesNoAddressAndLogsNil) {
    // The connection ends without an answer. The log must then report nil data and no decoding
    // error, which keeps network trouble distinguishable from a bad item.
    server_.route("GET", "/hv/links/go_faq", Reply::dropped());
    hv::test::LogCapture capture;
    EXPECT_EQ(resolve("go_faq"), std::nullopt);
    EXPECT_TRUE(capture.contains("got data: nil"));
    EXPECT_FALSE(capture.contains("Error decoding link item"));
}

TEST_F(LinkResolverTest, TokenIsAnEncodedQueryItemAndNeverLogged) {
    // Holds the characters that would change a query's meaning if left bare: + becomes %2B, /
    // becomes %2F, = becomes %3D and & becomes %26.
    const std::string token = "t0k+en/=&x";
    hv::test::LogCapture capture;
    capture.forbid(token);
    capture.forbid("t0k%2Ben%2F%3D%26x");
    server_.route("GET", "/hv/links/go_account", Reply::json(200, item("")));
    EXPECT_EQ(resolve("go_account", token), "https://www.halvane.example/terms");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // auth takes part in the same name order as the other parameters and therefore comes first.
    EXPECT_EQ(requests[0].query(), "auth=t0k%2Ben%2F%3D%26x&clickid=abc&lang=de&partnersId=1");
    EXPECT_TRUE(capture.contains("auth=OBFUSCATED")) << "the request's description is logged, masked";
    EXPECT_TRUE(capture.contains("clickid=abc"));
}

// An empty host, one with a space and one with an unclosed bracket cannot form an address. The
// completion is then dropped rather than called with no address, so a caller must not count on
// hearing back.
TEST_F(LinkResolverTest, AnInvalidServiceAddressSendsNothingAndNeverCompletes) {
    for (const std::string host : {"", "bad host", "[::1"}) {
        SCOPED_TRACE(host);
        apiHost_ = host;
        bool called = false;
        // The fixture's resolve() cannot be used, since it expects a completion. The loop is
        // turned for 50 ms instead, to show that none comes.
        LinkResolver::resolve("go_faq", std::nullopt, [&](auto) { called = true; });
        loop_.runUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_FALSE(called);
        EXPECT_FALSE(LinkResolver::linkUrl(ApiPage::faq));
    }
    EXPECT_EQ(server_.connections(), 0u);
}

// The order here differs from that of a lookup: partnersId stands before lang, and redirect comes
// last. The address is only put together locally, which the connection count at the end confirms.
TEST_F(LinkResolverTest, LinkUrlCarriesRedirectAfterTheParametersWithoutARequest) {
    struct Row {
        const char* name;
        ApiPage page;
        std::optional<std::string> clickId, language;
        std::string query;
    };
    const Row rows[] = {
        {"terms in French with a click id", ApiPage::terms, "abc", "fr",
         "?clickid=abc&partnersId=1&lang=fr&redirect=1"},
        {"privacy policy, no click id, no language", ApiPage::privacyPolicy, std::nullopt, std::nullopt,
         "?partnersId=1&lang=en&redirect=1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clickId_ = row.clickId;
        language_ = row.language;
        EXPECT_EQ(LinkResolver::linkUrl(row.page),
                  "https://" + apiHost_ + "/hv/links/" + std::string(pageKey(row.page)) + row.query);
    }
    EXPECT_EQ(server_.connections(), 0u);
}

// A non-empty LC_ALL overrides LANG, so fr_FR.UTF-8 with de_DE gives "fr", while an empty one is
// passed over. POSIX in LC_ALL still overrides, giving no language instead of falling through to
// de_DE.
TEST(LinkResolverLanguage, ComesFromThePosixLocaleAndIsNoneForC) {
    struct Row {
        const char* lcAll;
        const char* lang;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"", "de_AT.UTF-8", "de"},        {"fr_FR.UTF-8", "de_DE", "fr"}, {"", "C.UTF-8", std::nullopt},
        {"POSIX", "de_DE", std::nullopt}, {"", "", std::nullopt},
    };
    // The environment belongs to the whole process, so the values are copied and put back at the
    // end. An empty optional marks a variable that was not set, which must be unset again rather
    // than set to an empty string. LC_MESSAGES is removed meanwhile because it ranks between the
    // other two and could decide the result.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name))
            saved[name] = value;
        else
            saved[name] = std::nullopt;
    }
    ::unsetenv("LC_MESSAGES");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.lcAll) + "/" + row.lang);
        ::setenv("LC_ALL", row.lcAll, 1);
        ::setenv("LANG", row.lang, 1);
        EXPECT_EQ(LinkResolver::systemLanguageCode(), row.expected);
    }
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

TEST(ApiPageKeys, RoundTripAndUnknownKeysGiveNone) {
    // A new page has to be counted here as well.
    ASSERT_EQ(allApiPages().size(), 12u);
    for (const auto page : allApiPages()) EXPECT_EQ(apiPageFromKey(pageKey(page)), page);
    EXPECT_EQ(pageKey(ApiPage::referFriend), "refer_a_friend_mac");
    EXPECT_EQ(pageKey(ApiPage::helpGuides), "go_guide_mac7");
    EXPECT_EQ(pageKey(ApiPage::devices), "go_account_add_devices_macos");
    // Keys have to match exactly: the refer-a-friend key has no go_ prefix, and case matters.
    EXPECT_EQ(apiPageFromKey("go_refer_a_friend_mac"), std::nullopt);
    EXPECT_EQ(apiPageFromKey("GO_FAQ"), std::nullopt);
}

}  // namespace
}  // namespace hv::app
