/*
 * Drives the DefaultBrowser openers end to end: a page key is looked up at a local HTTPS link
 * service through LinkResolver, and the resulting address lands in a recording URL handler instead
 * of a browser. The fixture installs the handlers and both environments before a test and removes
 * them afterwards. Tests steer the code through the click id, the token and the served routes.
 * Answers arrive through a run loop, so a test has to turn it before reading what was recorded.
 * The last test works without the fixture and checks the host matching alone.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include "api/core/ResponseError.h"
#include "app/qt/DefaultBrowser.h"
#include "foundation/ClientConfiguration.h"
#include "platform/http/HttpSession.h"
#include "shell/LinkResolver.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/TestPki.h"
#include "support/VirtualRunLoop.h"
#include "support/qt/QtTestApp.h"

// What the desktop would open: QDesktopServices hands https addresses to this handler instead of a browser.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    std::vector<std::string> urls;
  public slots:
    // setUrlHandler finds this method by the string "open", so it has to stay a slot known to moc,
    // and a rename must be repeated in the fixture's constructor. FullyEncoded keeps escapes such
    // as %20 in the recorded text, which the default form would show as a space.
    void open(const QUrl& url) { urls.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }
};

namespace hv::app {
namespace {

using hv::test::Reply;

// The address is pasted into the JSON unescaped, so a quote or backslash in it would break the
// answer. The other fields are fillers that let the item decode.
std::string linkItem(const std::string& parsedURL) {
    return R"({"id": 3, "name": "n", "description": "d", "url": "u", "environment": "live", "parsedURL": ")" +
           parsedURL + "\"}";
}

class DefaultBrowserTest : public ::testing::Test {
  protected:
    // The certificate covers both names of the local machine. leaf_ is made from pki_ and server_
    // from leaf_, so the members have to stay declared in that order.
    DefaultBrowserTest() : leaf_(pki_.leaf("links", {{"localhost"}, {"127.0.0.1"}})), server_(leaf_) {
        hv::test::qtApp();
        // Qt keeps these handlers for the whole process, one for each scheme, which is why the
        // destructor has to unset the same schemes.
        QDesktopServices::setUrlHandler("https", &recorder_, "open");
        QDesktopServices::setUrlHandler("http", &recorder_, "open");
        // Schemes that must never be opened: recorded here rather than handed to the machine's own handlers.
        for (const char* scheme : {"file", "halvane-evil", "ftp"})
            QDesktopServices::setUrlHandler(scheme, &recorder_, "open");
        HttpSessionConfiguration configuration;
        // The server's certificate comes from the test's own root, so the session needs that root
        // as its CA bundle to accept the connection.
        configuration.caBundlePath = pki_.root().cert.string();
        LinkResolver::Environment links;
        links.session = std::make_shared<HttpSession>(configuration);
        links.apiHost = [this] { return server_.host() + ":" + std::to_string(server_.port()); };
        // The resolver gets no click id. A clickid in an expected address therefore comes from
        // DefaultBrowser's own environment below, not from the link lookup.
        links.clickId = [] { return std::nullopt; };
        links.languageCode = [] { return std::optional<std::string>("en"); };
        LinkResolver::setEnvironment(links);

        DefaultBrowser::Environment browser;
        // The answer is posted to the main queue rather than given inside the call, so the openers
        // have to cope with a token that arrives later. token_ is read when the posted task runs;
        // without a value the completion receives an error instead.
        browser.requestAuthToken = [this](DefaultBrowser::TokenCompletion done) {
            ++tokenRequests_;
            MainQueue::shared().post([this, done] {
                if (token_)
                    done(*token_);
                else
                    done(api::ResponseError::genericError("no token"));
            });
        };
        browser.clickId = [this] { return clickId_; };
        browser.tokenHosts = SignInTokenHosts({"halvane.example"});
        DefaultBrowser::setEnvironment(browser);

        server_.route("GET", "/hv/links/go_faq",
                      Reply::json(200, linkItem("https://www.halvane.example/faq")));
        server_.route("GET", "/hv/links/go_account",
                      Reply::json(200, linkItem("https://account.halvane.example/me?ref=app")));
        server_.route("GET", "/hv/links/refer_a_friend_mac",
                      Reply::json(200, linkItem("https://halvane.example.attacker.net/refer")));
        server_.route("GET", "/hv/links/go_help",
                      Reply::json(200, linkItem("http://www.halvane.example/help")));
    }
    // The handlers point at recorder_ and the environments hold lambdas that capture this fixture,
    // so both must be gone before the members are destroyed.
    ~DefaultBrowserTest() override {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        for (const char* scheme : {"file", "halvane-evil", "ftp"}) QDesktopServices::unsetUrlHandler(scheme);
        DefaultBrowser::setEnvironment({});
        LinkResolver::setEnvironment({});
    }

    // Runs the call and returns what was opened once things settle (a page opens after the link service).
    std::vector<std::string> opened(const std::function<void()>& call, std::size_t expected = 1) {
        recorder_.urls.clear();
        call();
        // The first wait ends once the expected number of addresses is in, or after ten seconds.
        // The second has a condition that is never true, so it uses its whole 50 ms and lets a
        // surplus opening show up. With expected 0 the first wait is satisfied at once and only
        // the second one counts.
        loop_.runUntil([&] { return recorder_.urls.size() >= expected; }, std::chrono::seconds(10));
        loop_.runUntil([] { return false; }, std::chrono::milliseconds(50));
        return recorder_.urls;
    }

    hv::test::VirtualRunLoop loop_;
    UrlRecorder recorder_;
    hv::test::TestPki pki_;
    hv::test::CertFiles leaf_;
    hv::test::HttpsTestServer server_;
    // The plus sign is there to be escaped: left bare in a query it is commonly read as a space,
    // so addresses must carry tok%2B1.
    std::optional<std::string> token_ = "tok+1";
    std::optional<std::string> clickId_ = "abc";
    int tokenRequests_ = 0;
};

using Urls = std::vector<std::string>;

// Pins how the query is put together: the page's own items, then the caller's items with auth
// among them, then clickid, channel and os. The last three go together: with an empty or absent
// click id, channel and os are left out too. They also need an item list or a token, so openPage
// without items leaves the address as it is.
TEST_F(DefaultBrowserTest, QueryItemsFollowThePagesOwnInTheirOrder) {
    struct Row {
        const char* name;
        std::optional<std::string> clickId;
        std::optional<std::string> token;
        std::function<void()> call;
        std::string expected;
    };
    const Row rows[] = {
        {"no items: no click id, channel or os", "abc", "tok+1",
         [] { DefaultBrowser::openPage(ApiPage::faq); }, "https://www.halvane.example/faq"},
        {"empty items: click id, channel and os", "abc", "tok+1",
         [] { DefaultBrowser::openPage(ApiPage::faq, QueryItems{}); },
         "https://www.halvane.example/faq?clickid=abc&channel=client&os=mac"},
        {"authenticated: auth, clickid, channel, os after the page's own", "abc", "tok+1",
         [] { DefaultBrowser::openPageAuthenticated(ApiPage::account); },
         "https://account.halvane.example/me?ref=app&auth=tok%2B1&clickid=abc&channel=client&os=mac"},
        {"authenticated without a click id: auth only", "", "tok+1",
         [] { DefaultBrowser::openPageAuthenticated(ApiPage::account); },
         "https://account.halvane.example/me?ref=app&auth=tok%2B1"},
        {"a given auth is replaced by the token; items in map order", std::nullopt, "tok+1",
         [] {
             // Though given second, auth comes before utm because the items are sorted by name.
             // The value "old" gives way to the token, and the space in "a b" becomes %20.
             DefaultBrowser::openPageAuthenticated(ApiPage::account,
                                                   QueryItems{{"utm", "a b"}, {"auth", "old"}});
         },
         "https://account.halvane.example/me?ref=app&auth=tok%2B1&utm=a%20b"},
        {"token request failed: the page without auth, and no items", "abc", std::nullopt,
         [] { DefaultBrowser::openPageAuthenticated(ApiPage::account); },
         "https://account.halvane.example/me?ref=app"},
        {"token request failed with items: the items stay", "abc", std::nullopt,
         [] {
             // The item list makes the difference to the row above. Without a token and without
             // items the page opens unchanged, while a list still brings the click id, channel and
             // os.
             DefaultBrowser::openPageAuthenticated(ApiPage::account, QueryItems{{"x", "1"}});
         },
         "https://account.halvane.example/me?ref=app&x=1&clickid=abc&channel=client&os=mac"},
        {"plain address with a query keeps it and appends", "abc", "tok+1",
         [] {
             // New items have to go before the fragment, so #top stays last. The ampersand inside
             // the value becomes %26, otherwise "x&y" would split into two items.
             DefaultBrowser::openUrl("https://shop.example.org/buy?plan=1#top",
                                     QueryItems{{"coupon", "x&y"}});
         },
         "https://shop.example.org/buy?plan=1&coupon=x%26y&clickid=abc&channel=client&os=mac#top"},
        {"plain address, authenticated, provider host", std::nullopt, "tok+1",
         [] { DefaultBrowser::openUrlAuthenticated("https://www.halvane.example/upgrade"); },
         "https://www.halvane.example/upgrade?auth=tok%2B1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The environment's lambdas read both fields while the call is being handled, so they have
        // to be set before it.
        clickId_ = row.clickId;
        token_ = row.token;
        EXPECT_EQ(opened(row.call), Urls{row.expected});
    }
}

// A token is available in these rows and no click id is set, so an address without a query shows
// that the token was withheld by the scheme or host rule rather than missing.
TEST_F(DefaultBrowserTest, TheTokenGoesOnlyToHttpsAddressesOfTheProviderHosts) {
    clickId_ = std::nullopt;
    hv::test::LogCapture capture;
    // The token is watched for in both spellings, plain and as it would stand in a query, from
    // before the first call.
    capture.forbid("tok+1");
    capture.forbid("tok%2B1");
    struct Row {
        const char* name;
        std::function<void()> call;
        std::string expected;
    };
    const Row rows[] = {
        {"the link service names a look-alike host",
         [] { DefaultBrowser::openPageAuthenticated(ApiPage::referFriend); },
         "https://halvane.example.attacker.net/refer"},
        {"a page of a local deployment over http",
         [] { DefaultBrowser::openUrlAuthenticated("http://127.0.0.1:8080/account"); },
         "http://127.0.0.1:8080/account"},
        {"a plain address off the list",
         [] { DefaultBrowser::openUrlAuthenticated("https://evilhalvane.example/x"); },
         "https://evilhalvane.example/x"},
        {"an auth item given to openUrl for a host off the list",
         [] {
             // The rule also covers an auth item that the caller supplies to the plain opener.
             // Once it is dropped nothing remains to append, and the address gets no trailing
             // question mark.
             DefaultBrowser::openUrl("https://other.example.com/", QueryItems{{"auth", "tok+1"}});
         },
         "https://other.example.com/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(opened(row.call), Urls{row.expected});
    }
    // The capture spans the whole loop, so this asks for at least one such log line, not one for
    // each row.
    EXPECT_TRUE(capture.contains("Sign-in token left out"));
}

// What the desktop is handed is a web page: https anywhere, http only on this machine; any other answer of
// the link service, or address given to the openers, opens nothing.
TEST_F(DefaultBrowserTest, OnlyWebPagesOpen) {
    // Without a click id, an empty item list adds nothing, so one expected address serves both the
    // page opener and the plain one.
    clickId_ = std::nullopt;
    struct Row {
        const char* name;
        std::string address;
        Urls expected;
    };
    const Row rows[] = {
        {"https", "HTTPS://www.halvane.example/up", {"https://www.halvane.example/up"}},
        {"http on a loopback address", "http://127.0.0.2:8080/faq", {"http://127.0.0.2:8080/faq"}},
        {"http on localhost", "http://localhost/faq", {"http://localhost/faq"}},
        {"http on the IPv6 loopback", "http://[::1]:9/faq", {"http://[::1]:9/faq"}},
        {"http elsewhere", "http://www.halvane.example/help", {}},
        {"http on a name that only begins like loopback", "http://127.0.0.1.attacker.example/", {}},
        {"a local file", "file:///etc/passwd", {}},
        {"a local file named with its host", "file://localhost/etc/passwd", {}},
        {"a custom scheme", "halvane-evil://run?cmd=x", {}},
        {"ftp", "ftp://files.halvane.example/x", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.route("GET", "/hv/links/go_faq", Reply::json(200, linkItem(row.address)));
        if (!row.expected.empty()) {
            EXPECT_EQ(opened([] { DefaultBrowser::openPage(ApiPage::faq); }), row.expected);
            EXPECT_EQ(opened([&] { DefaultBrowser::openUrl(row.address, QueryItems{}); }), row.expected);
            continue;
        }
        // The link service's answer is opened (or not) as soon as it has been read, and a given address at
        // once; a refused one opens nothing.
        hv::test::LogCapture capture;
        // opened() would not do here: with nothing expected it might stop before the service has
        // answered, and the row would pass without testing anything. Waiting for the "got data"
        // log line ensures the answer was received first.
        recorder_.urls.clear();
        DefaultBrowser::openPage(ApiPage::faq);
        EXPECT_TRUE(loop_.runUntil([&] { return capture.contains("got data"); }, std::chrono::seconds(10)));
        DefaultBrowser::openUrl(row.address, QueryItems{});
        loop_.runUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(recorder_.urls, Urls{});
    }
}

TEST_F(DefaultBrowserTest, NothingOpensWithoutAnAddress) {
    // With only an id the item lacks its required fields, so decoding fails and there is no
    // address to open.
    server_.route("GET", "/hv/links/go_support", Reply::json(200, R"({"id": 1})"));
    hv::test::LogCapture capture;
    recorder_.urls.clear();
    DefaultBrowser::openPage(ApiPage::support);
    // The answer has been handled once the resolver has logged it as undecodable.
    EXPECT_TRUE(loop_.runUntil([&] { return capture.contains("Error decoding link item"); }));
    loop_.runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(recorder_.urls, Urls{});
    // Shows that a request really went out, so the empty result above is due to the answer.
    ASSERT_FALSE(server_.requests().empty());
    EXPECT_EQ(server_.requests().back().path(), "/hv/links/go_support");
    EXPECT_EQ(opened([] { DefaultBrowser::openUrl("not a url", QueryItems{}); }, 0), Urls{});

    // Without an application delegate to ask for a token, the authenticated openers stop.
    DefaultBrowser::Environment none;
    // The host stays on the token list, which leaves the absent requestAuthToken as the reason
    // that nothing opens, not even the page without a token.
    none.tokenHosts = SignInTokenHosts({"halvane.example"});
    DefaultBrowser::setEnvironment(none);
    EXPECT_EQ(opened([] { DefaultBrowser::openUrlAuthenticated("https://www.halvane.example/"); }, 0),
              Urls{});
}

TEST(SignInTokenHosts, MatchesTheDomainsAndNamesBelowThemOverHttpsOnly) {
    struct Row {
        const char* scheme;
        const char* host;
        bool allowed;
    };
    // The second domain is written with outer dots and capitals on purpose: it has to act like
    // account.other.example. Its parent other.example stays outside, because a listed domain
    // covers itself and the names below it.
    const SignInTokenHosts hosts({"halvane.example", ".Account.Other.Example."});
    // A name below a domain must be separated from it by a dot, so evilhalvane.example fails
    // although it ends in the same letters. Case and a trailing dot of the host are ignored.
    const Row rows[] = {
        {"https", "halvane.example", true},         {"https", "www.halvane.example", true},
        {"HTTPS", "WWW.Halvane.Example.", true},    {"https", "account.other.example", true},
        {"https", "x.account.other.example", true}, {"http", "www.halvane.example", false},
        {"https", "evilhalvane.example", false},    {"https", "halvane.example.attacker.net", false},
        {"https", "other.example", false},          {"https", "", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(hosts.allows(row.scheme, row.host), row.allowed) << row.scheme << "://" << row.host;
    }
    // A configuration without the setting falls back to the built-in domain.
    EXPECT_EQ(SignInTokenHosts::fromConfiguration(ClientConfiguration(nlohmann::json::object())).domains(),
              std::vector<std::string>{"halvane.example"});
    // Commas and spaces both separate entries, and the double space before the last name yields no
    // empty domain.
    EXPECT_EQ(
        SignInTokenHosts::fromConfiguration(
            ClientConfiguration(nlohmann::json{{"signInTokenHosts", "a.example, b.example  c.example"}}))
            .domains(),
        (std::vector<std::string>{"a.example", "b.example", "c.example"}));
}

}  // namespace
}  // namespace hv::app

#include "DefaultBrowserTest.moc"
