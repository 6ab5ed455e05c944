// A banner in a process of its own, as the application shows it: the real halvane-vpn-banner against a local
// HTTPS banner server on a private X server. The page's calls reach the application's side, the settings it
// reads and writes are the application's, its log records land in the application's log, and the process and
// its web engine are gone once the banner has ended, however it ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "app/banner/BannerProcessView.h"
#include "foundation/BannerSettings.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/ProcessDefaults.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/Screenshot.h"

namespace hv::app {
namespace {

class RecordingHost : public BannerHost {
  public:
    void disconnect() override { calls.push_back("disconnect"); }
    void openMyAccount() override { calls.push_back("account"); }
    void openUrl(const std::string& url, bool auth) override { calls.push_back((auth ? "auth " : "") + url); }
    void setKeepOpen(const void*, bool keepOpen) override { calls.push_back(keepOpen ? "keep" : "release"); }
    void windowClosing(BannerZones::Zone zone) override {
        calls.push_back("closing " + std::string(BannerZones::zoneName(zone)));
    }
    std::vector<std::string> calls;
};

bool processGone(long long pid) {
    return pid > 0 && !std::filesystem::exists("/proc/" + std::to_string(pid));
}

class BannerProcessTest : public test::XvfbTest {
  protected:
    static test::LeafOptions loopback() {
        test::LeafOptions options;
        options.ipAddresses = {"127.0.0.1"};
        return options;
    }
    void SetUp() override {
        XvfbTest::SetUp();
        if (IsSkipped()) return;
        defaults_ = test::processDefaults();
        defaults_->removeAll();
    }

    void servePage(const std::string& script) {
        server_.route("GET", "/html/popup.html", [script](const test::RecordedRequest&) {
            auto reply = test::Reply::text(
                200,
                "<!doctype html><html><body><script>"
                "function post(f, p, extra) { var m = Object.assign({func: f, params: p || {}}, extra || {});"
                " window.webkit.messageHandlers.processCommand.postMessage(JSON.stringify(m)); }\n" +
                    script + "</script></body></html>");
            reply.headers = {{"Content-Type", "text/html"}};
            return reply;
        });
    }

    std::unique_ptr<BannerProcessView> show(std::filesystem::path executable = HV_BANNER_EXE) {
        BannerProcessView::Options options;
        options.executable = std::move(executable);
        options.host = "127.0.0.1:" + std::to_string(server_.port());
        options.caBundlePath = pki_.root().cert.string();
        options.profileFolder = profile_.path() / "banner";
        auto view = std::make_unique<BannerProcessView>(host_, *defaults_, options);
        view->show({BannerZones::Zone::startup, 11}, {{"Country", "DE"}}, [this](BannerCloseReason reason) {
            reasons_.emplace_back(bannerCloseReasonText(reason));
        });
        return view;
    }

    bool waitFor(const std::function<bool()>& done, int ms = 30000) {
        return test::processEventsUntil(done, ms);
    }

    test::TestPki pki_;
    test::TempDir profile_;
    test::HttpsTestServer server_{pki_.leaf("banner", loopback()), "127.0.0.1"};
    std::shared_ptr<UserDefaults> defaults_;
    RecordingHost host_;
    std::vector<std::string> reasons_;
};

TEST_F(BannerProcessTest, ThePagesCallsSettingsAndLogReachTheApplicationAndTheProcessEndsWithTheBanner) {
    BannerSettings(*defaults_).set("seen", "twice");
    test::LogCapture log;
    servePage(
        "function answer(value) { post('setSetting', {settingname: 'echo', settingvalue: value});"
        " post('openURL', {url: 'https://example.com/offer'}); post('disconnect');"
        " post('showPopup', {bannerName: 'b'});"
        " setTimeout(function () { post('closePopup', {popupResult: 'cancel'}); }, 300); }\n"
        "post('setSetting', {settingname: 'seen', settingvalue: 'thrice'});"
        "post('getSetting', {settingname: 'seen'}, {callback: 'answer'});");
    auto view = show();
    ASSERT_TRUE(waitFor([&] { return view->processId() > 0; }));
    const auto pid = view->processId();
    ASSERT_TRUE(waitFor([&] { return !reasons_.empty() && processGone(pid); }))
        << ::testing::PrintToString(host_.calls);

    EXPECT_EQ(reasons_, std::vector<std::string>{"cancel"});
    // The page's disconnect, then the one a cancelled banner asks for before its reason; the window's own
    // closing after the reason.
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"keep", "https://example.com/offer", "disconnect",
                                                     "disconnect", "release", "closing startup"}));
    const auto stored = BannerSettings(*defaults_).settings;
    EXPECT_EQ(stored, (std::map<std::string, std::string>{{"seen", "thrice"}, {"echo", "thrice"}}));
    EXPECT_TRUE(log.contains("Banner loading for zone: startup"));
    EXPECT_EQ(view->processId(), 0);
}

// The bounds hold where the banner shows and again where its settings are kept: a page's oversized window and
// settings are refused in the banner process, and settings that a banner process passes on beyond the bound
// are refused by the application, each refusal in the application's log.
TEST_F(BannerProcessTest, OversizedWindowsAndSettingsAreRefusedOnBothSides) {
    test::LogCapture log;
    servePage(
        "post('setSetting', {settingname: 'small', settingvalue: 'kept'});"
        "post('setSetting', {settingname: 'huge', settingvalue: 'x'.repeat(5000)});"
        "post('setSize', {width: '100000', height: '300'});"
        "post('showPopup', {bannerName: 'big'});"
        "setTimeout(function () { post('closePopup', {popupResult: 'ok'}); }, 300);");
    auto view = show();
    ASSERT_TRUE(waitFor([&] { return !reasons_.empty(); }));
    EXPECT_EQ(reasons_, std::vector<std::string>{"ok"});
    EXPECT_EQ(BannerSettings(*defaults_).settings, (std::map<std::string, std::string>{{"small", "kept"}}));
    EXPECT_TRUE(log.contains("Banner setting huge refused")) << "refused in the banner process";
    EXPECT_TRUE(log.contains("Banner size 100000 x 300 refused"));

    // A banner process that passes on what its page should not have written.
    reasons_.clear();
    log.clear();
    const auto standIn = std::filesystem::path(::testing::TempDir()) / "oversized-banner";
    {
        std::ofstream script(standIn);
        script << "#!/bin/sh\nprintf '{\"call\":\"setting\",\"name\":\"passed\",\"value\":\"%05000d\"}\\n"
                  "{\"call\":\"close\",\"reason\":\"ok\"}\\n' 0 >&3\n";
    }
    std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
    auto passing = show(standIn);
    ASSERT_TRUE(waitFor([&] { return !reasons_.empty(); }));
    EXPECT_EQ(reasons_, std::vector<std::string>{"ok"});
    EXPECT_EQ(BannerSettings(*defaults_).settings.count("passed"), 0u);
    EXPECT_TRUE(log.contains("Banner setting passed refused")) << "refused by the application";
}

TEST_F(BannerProcessTest, ABannerLetGoWhileShowingEndsItsProcess) {
    servePage("post('showPopup', {bannerName: 'stays'});");
    auto view = show();
    ASSERT_TRUE(waitFor([&] { return view->processId() > 0; }));
    const auto pid = view->processId();
    ASSERT_TRUE(waitFor([&] { return !server_.requests().empty(); }));
    view.reset();
    EXPECT_TRUE(waitFor([&] { return processGone(pid); }));
    EXPECT_TRUE(reasons_.empty());
}

// The state a banner was shown for has ended: the application closes it, the asker gets `ok`, the popover is
// let go and the process ends.
TEST_F(BannerProcessTest, ABannerClosedFromOutsideReportsOkAndEndsItsProcess) {
    servePage("post('showPopup', {bannerName: 'stays'});");
    auto view = show();
    ASSERT_TRUE(waitFor([&] { return view->processId() > 0; }));
    const auto pid = view->processId();
    ASSERT_TRUE(waitFor([&] { return !host_.calls.empty(); })) << "the page is shown";
    view->close();
    EXPECT_EQ(reasons_, std::vector<std::string>{"ok"});
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"keep", "release", "closing startup"}));
    EXPECT_TRUE(waitFor([&] { return processGone(pid); }));
    view->close();
    EXPECT_EQ(reasons_.size(), 1u) << "one close reason";
}

TEST_F(BannerProcessTest, AProcessThatCannotStartEndsTheBannerWithTimeout) {
    auto view = show("/nonexistent/halvane-vpn-banner");
    ASSERT_TRUE(waitFor([&] { return !reasons_.empty(); }));
    EXPECT_EQ(reasons_, std::vector<std::string>{"timeout"});
    EXPECT_EQ(host_.calls, std::vector<std::string>{"closing startup"});
}

// Each banner shows in a process of its own, yet what one banner page stores is there for the next: its
// cookies (a session cookie too) are sent again and its local storage reads back. The page itself is fetched
// afresh each time, although the server lets it be cached.
TEST_F(BannerProcessTest, CookiesAndLocalStorageCarryOverToTheNextBannerProcess) {
    server_.route("GET", "/html/popup.html", [](const test::RecordedRequest&) {
        auto reply = test::Reply::text(
            200,
            "<!doctype html><html><body><script>"
            "function post(f, p) { window.webkit.messageHandlers.processCommand.postMessage("
            "JSON.stringify({func: f, params: p})); }\n"
            "post('setSetting', {settingname: 'stored', settingvalue: localStorage.getItem('seen') || "
            "'none'});"
            "post('setSetting', {settingname: 'cookies', settingvalue: document.cookie || 'none'});"
            "localStorage.setItem('seen', 'yes');"
            "document.cookie = 'session=1; path=/'; document.cookie = 'kept=2; max-age=3600; path=/';"
            "setTimeout(function () { post('closePopup', {popupResult: 'ok'}); }, 300);"
            "</script></body></html>");
        reply.headers = {{"Content-Type", "text/html"}, {"Cache-Control", "max-age=3600"}};
        return reply;
    });
    for (const char* showing : {"first", "second"}) {
        SCOPED_TRACE(showing);
        reasons_.clear();
        auto view = show();
        ASSERT_TRUE(waitFor([&] { return view->processId() > 0; }));
        const auto pid = view->processId();
        ASSERT_TRUE(waitFor([&] { return !reasons_.empty() && processGone(pid); }));
        EXPECT_EQ(reasons_, std::vector<std::string>{"ok"});
    }
    std::vector<test::RecordedRequest> requests;
    for (auto& request : server_.requests())
        if (request.path() == "/html/popup.html") requests.push_back(std::move(request));
    ASSERT_EQ(requests.size(), 2u) << "each banner fetches its page";
    EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
    const auto cookies = requests[1].header("Cookie").value_or("");
    EXPECT_NE(cookies.find("session=1"), std::string::npos) << cookies;
    EXPECT_NE(cookies.find("kept=2"), std::string::npos) << cookies;
    const auto settings = BannerSettings(*defaults_).settings;
    EXPECT_EQ(settings.at("stored"), "yes");
    EXPECT_NE(settings.at("cookies").find("session=1"), std::string::npos) << settings.at("cookies");
}

}  // namespace
}  // namespace hv::app
