// A banner in a process of its own, as the application shows it: the real halvane-vpn-banner against a local
// HTTPS banner server on a private X server. The page's calls reach the application's side, the settings it
// reads and writes are the application's, its log records land in the application's log, and the process and
// its web engine are gone once the banner has ended, however it ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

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

// The processes below `pid` (the web engine's), from each one's parent in /proc.
std::vector<long long> descendants(long long pid) {
    std::multimap<long long, long long> children;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long long parent = 0;
        if (rest >> state >> parent) children.emplace(parent, std::atoll(line.c_str()));
    }
    std::vector<long long> found;
    std::vector<long long> pending{pid};
    while (!pending.empty()) {
        const auto next = pending.back();
        pending.pop_back();
        for (auto [it, last] = children.equal_range(next); it != last; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

class BannerProcessTest : public hv::test::XvfbTest {
  protected:
    static hv::test::LeafOptions loopback() {
        hv::test::LeafOptions options;
        options.ipAddresses = {"127.0.0.1"};
        return options;
    }
    void SetUp() override {
        XvfbTest::SetUp();
        if (IsSkipped()) return;
        defaults_ = hv::test::processDefaults();
        defaults_->removeAll();
    }

    void servePage(const std::string& script) {
        server_.route("GET", "/html/popup.html", [script](const hv::test::RecordedRequest&) {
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
        options.scratchFolder = scratchFolder();
        auto view = std::make_unique<BannerProcessView>(host_, *defaults_, options);
        view->show({BannerZones::Zone::startup, 11}, {{"Country", "DE"}}, [this](BannerCloseReason reason) {
            reasons_.emplace_back(bannerCloseReasonText(reason));
        });
        return view;
    }

    std::filesystem::path scratchFolder() const { return profile_.path() / "cache" / "banner-scratch"; }
    // The names in the banner processes' scratch folder.
    std::vector<std::string> scratchFolders() const {
        std::vector<std::string> names;
        std::error_code error;
        for (std::filesystem::directory_iterator it(scratchFolder(), error), end; !error && it != end;
             it.increment(error))
            names.push_back(it->path().filename().string());
        return names;
    }

    bool waitFor(const std::function<bool()>& done, int ms = 30000) {
        return hv::test::processEventsUntil(done, ms);
    }

    hv::test::TestPki pki_;
    hv::test::TempDir profile_;
    test::HttpsTestServer server_{pki_.leaf("banner", loopback()), "127.0.0.1"};
    std::shared_ptr<UserDefaults> defaults_;
    RecordingHost host_;
    std::vector<std::string> reasons_;
};

TEST_F(BannerProcessTest, ThePagesCallsSettingsAndLogReachTheApplicationAndTheProcessEndsWithTheBanner) {
    BannerSettings(*defaults_).set("seen", "twice");
    hv::test::LogCapture log;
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
    EXPECT_EQ(scratchFolders(), std::vector<std::string>{}) << "the process removed its scratch folder";
}

// The bounds hold where the banner shows and again where its settings are kept: a page's oversized window and
// settings are refused in the banner process, and settings that a banner process passes on beyond the bound
// are refused by the application, each refusal in the application's log.
TEST_F(BannerProcessTest, OversizedWindowsAndSettingsAreRefusedOnBothSides) {
    hv::test::LogCapture log;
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
    EXPECT_EQ(scratchFolders(), std::vector<std::string>{std::to_string(pid)});
    // As when the application ends or crashes: the channel closes.
    view.reset();
    EXPECT_TRUE(waitFor([&] { return processGone(pid); }));
    EXPECT_TRUE(reasons_.empty());
    EXPECT_EQ(scratchFolders(), std::vector<std::string>{}) << "the process removed its scratch folder";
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

// A page that reports what it finds stored (local storage and cookies), marks local storage, then runs
// `rest`.
std::string storedStatePage(const std::string& rest) {
    return "<!doctype html><html><body><script>"
           "function post(f, p) { window.webkit.messageHandlers.processCommand.postMessage("
           "JSON.stringify({func: f, params: p})); }\n"
           "post('setSetting', {settingname: 'stored', settingvalue: localStorage.getItem('seen') || "
           "'none'});"
           "post('setSetting', {settingname: 'cookies', settingvalue: document.cookie || 'none'});"
           "localStorage.setItem('seen', 'yes');" +
           rest + "</script></body></html>";
}

// Each banner shows in a process of its own, yet what one banner page stores is there for the next: its
// cookies (a session cookie too) are sent again and its local storage reads back. The page itself is fetched
// afresh each time, although the server lets it be cached.
TEST_F(BannerProcessTest, CookiesAndLocalStorageCarryOverToTheNextBannerProcess) {
    server_.route("GET", "/html/popup.html", [](const hv::test::RecordedRequest&) {
        auto reply = test::Reply::text(
            200,
            storedStatePage("document.cookie = 'session=1; path=/'; document.cookie = 'kept=2; max-age=3600; "
                            "path=/';"
                            "setTimeout(function () { post('closePopup', {popupResult: 'ok'}); }, 300);"));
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
    std::vector<hv::test::RecordedRequest> requests;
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

// A banner process killed while it shows cannot remove its scratch folder; the next banner process removes
// it, and what the pages stored before the killed one still carries over.
TEST_F(BannerProcessTest, AKilledBannerProcessLeavesNothingPastTheNextAndStoredStateCarriesOn) {
    auto served = std::make_shared<std::atomic<int>>(0);
    server_.route("GET", "/html/popup.html", [served](const hv::test::RecordedRequest&) {
        // The second page stays until its process is killed.
        const bool stays = ++*served == 2;
        auto reply = test::Reply::text(
            200, storedStatePage(
                     std::string("document.cookie = 'kept=2; max-age=3600; path=/';") +
                     (stays ? "post('showPopup', {bannerName: 'stays'});"
                            : "setTimeout(function () { post('closePopup', {popupResult: 'ok'}); }, 300);")));
        reply.headers = {{"Content-Type", "text/html"}};
        return reply;
    });
    auto showToTheEnd = [&] {
        reasons_.clear();
        auto view = show();
        ASSERT_TRUE(waitFor([&] { return view->processId() > 0; }));
        const auto pid = view->processId();
        ASSERT_TRUE(waitFor([&] { return !reasons_.empty() && processGone(pid); }));
        EXPECT_EQ(reasons_, std::vector<std::string>{"ok"});
    };
    showToTheEnd();
    ASSERT_FALSE(HasFatalFailure());
    BannerSettings(*defaults_).set("stored", "");
    BannerSettings(*defaults_).set("cookies", "");

    reasons_.clear();
    auto killed = show();
    ASSERT_TRUE(waitFor([&] {
        const auto settings = BannerSettings(*defaults_).settings;
        return settings.count("cookies") && !settings.at("cookies").empty();
    })) << "the second page runs";
    const auto pid = killed->processId();
    ASSERT_GT(pid, 0);
    const auto webEngine = descendants(pid);
    EXPECT_FALSE(webEngine.empty());
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return !reasons_.empty() && processGone(pid); }));
    EXPECT_TRUE(waitFor([&] { return std::all_of(webEngine.begin(), webEngine.end(), processGone); }))
        << "the web engine's processes end with the killed banner process";
    EXPECT_EQ(reasons_, std::vector<std::string>{"timeout"});
    EXPECT_EQ(scratchFolders(), std::vector<std::string>{std::to_string(pid)})
        << "left by the killed process";
    killed.reset();

    showToTheEnd();
    EXPECT_EQ(scratchFolders(), std::vector<std::string>{})
        << "the next banner process removed the stale one";
    const auto settings = BannerSettings(*defaults_).settings;
    EXPECT_EQ(settings.at("stored"), "yes");
    EXPECT_NE(settings.at("cookies").find("kept=2"), std::string::npos) << settings.at("cookies");
    EXPECT_EQ(served->load(), 3);
}

}  // namespace
}  // namespace hv::app
