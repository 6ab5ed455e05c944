// Crash reports written by a crashing child process and uploaded by the next start; update checks against a
// local feed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app/qt/AppcastUpdater.h"
#include "shell/CrashReporter.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/VirtualRunLoop.h"

namespace hv::app {
namespace {

using namespace std::chrono_literals;

class LocalServiceTest : public ::testing::Test {
  protected:
    // Both settings are needed: without the root the server's certificate would not verify, and
    // the response queue is what makes callbacks run on the thread that drives `loop_`. The queue
    // is passed as a plain pointer into the fixture, so sessions are kept in objects local to a
    // test body.
    std::shared_ptr<HttpSession> session() {
        HttpSessionConfiguration configuration;
        configuration.caBundlePath = pki_.root().cert.string();
        configuration.responseQueue = &loop_.loop();
        return std::make_shared<HttpSession>(configuration);
    }
    test::TempDir dir_;
    test::TestPki pki_;
    test::CertFiles leaf_ = pki_.leaf("local", {{}, {"127.0.0.1"}});
    test::HttpsTestServer server_{leaf_};
    test::VirtualRunLoop loop_;
};

// Starts crash reporting in a child process and crashes it the given way (0: the fatal-error path with a
// message); returns the child's signal.
int crashChild(const std::filesystem::path& folder, int how) {
    // Only the child starts crash reporting and dies; the test process keeps its own signal
    // handling and goes on to inspect the folder.
    const pid_t child = ::fork();
    if (child == 0) {
        CrashReporter reporter(folder);
        reporter.start("");  // no address: reports are only kept
        if (how == 0) fatalError("This is a test crash");
        if (how == SIGSEGV) {
            // A real fault rather than a raised signal; volatile keeps the compiler from dropping
            // the write.
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        }
        ::raise(how);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Gives 0 when the child exited normally, as it does through `_exit(0)` if a raised signal
    // failed to end it, so a swallowed signal fails the callers' comparison.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST_F(LocalServiceTest, ACrashLeavesAReportThatTheNextStartUploads) {
    const auto folder = dir_.path() / "Crashes";
    for (int signal : {SIGABRT, SIGSEGV}) {
        SCOPED_TRACE(signal);
        EXPECT_EQ(crashChild(folder, signal), signal);  // the process still ends by its signal
    }
    std::vector<std::string> reports;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        reports.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Owner read and write only (0600): other users of the machine cannot read a crash report.
        EXPECT_EQ(std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // Two crashes, two files: the second report must not overwrite the first.
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        EXPECT_NE(report.find("version="), std::string::npos);
        EXPECT_NE(report.find("stack:\n"), std::string::npos);
    }

    // The 7 is the last path segment of the address parsed below, which the reporter turns into
    // /api/7/store/.
    server_.route("POST", "/api/7/store/", test::Reply::json(200, R"({"id":"1"})"));
    CrashReporter next(folder, session());
    const auto dsn = CrashReportingDsn::parse(
        "https://7f3a0e9d4b6c2f1a8e5d0b7c3a9f6e24@127.0.0.1:" + std::to_string(server_.port()) + "/7");
    ASSERT_TRUE(dsn);
    // Stays empty until the callback runs, which tells "not finished" from "finished with 0
    // accepted".
    std::optional<int> accepted;
    next.uploadPendingReports(*dsn, [&](int n) { accepted = n; });
    ASSERT_TRUE(loop_.runUntil([&] { return accepted.has_value(); }));
    EXPECT_EQ(*accepted, 2);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[0].header("X-Sentry-Auth").value_or("").find("sentry_key=7f3a0e9d4b6c2f1a8e5d0b7c3a9f6e24"),
        requests[0].header("X-Sentry-Auth").value_or("").find("sentry_key="));
    // Reports may be sent in either order, so the body is checked only for what both crashes have
    // in common.
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["level"], "fatal");
    EXPECT_NE(body["message"].get<std::string>().find("signal="), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(folder));  // accepted reports are removed
}

TEST_F(LocalServiceTest, AFatalErrorsMessageGoesIntoItsCrashRecord) {
    const auto folder = dir_.path() / "Crashes";
    ASSERT_EQ(crashChild(folder, 0), SIGABRT);
    ASSERT_EQ(crashChild(folder, SIGSEGV), SIGSEGV);
    std::vector<std::string> reports;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        reports.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(reports.size(), 2u);
    // Directory order is unspecified. The projection gives false for the abort and true for the
    // segmentation fault (signal 11), and false sorts first, so the fatal error's report is
    // reports[0].
    std::ranges::sort(reports, {},
                      [](const std::string& r) { return r.find("signal=11") != std::string::npos; });
    // The line breaks on both sides make sure the message has a line of its own in the record.
    EXPECT_NE(reports[0].find("\nmessage=This is a test crash\n"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("signal=6"), std::string::npos);
    EXPECT_EQ(reports[1].find("message="), std::string::npos) << "a plain crash has no message";
}

// A refusal still completes the upload: the callback reports 0 accepted and the file is kept.
TEST_F(LocalServiceTest, ReportsTheServiceRefusesStayForTheNextStart) {
    const auto folder = dir_.path() / "Crashes";
    ASSERT_EQ(crashChild(folder, SIGABRT), SIGABRT);
    server_.route("POST", "/api/7/store/", test::Reply::text(500, "down"));
    CrashReporter next(folder, session());
    std::optional<int> accepted;
    next.uploadPendingReports(
        *CrashReportingDsn::parse("https://abc@127.0.0.1:" + std::to_string(server_.port()) + "/7"),
        [&](int n) { accepted = n; });
    ASSERT_TRUE(loop_.runUntil([&] { return accepted.has_value(); }));
    EXPECT_EQ(*accepted, 0);
    EXPECT_FALSE(std::filesystem::is_empty(folder));
}

TEST(CrashReportingDsnTest, OnlyPlainAddressesAreTaken) {
    const auto ok = CrashReportingDsn::parse("https://7f3a0e9d@crash.example.net/7");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->storeUrl(), "https://crash.example.net/api/7/store/");
    // In order: empty, not https, no key, extra path segments, a query, no project, a space in the
    // key, and a second @ behind a slash in the host part.
    for (const char* bad : {"", "http://7f3a@crash.example.net/7", "https://crash.example.net/7",
                            "https://7f3a@crash.example.net/7/../../x",
                            "https://7f3a@crash.example.net/7?x=1", "https://7f3a@crash.example.net/",
                            "https://ke y@crash.example.net/7", "https://7f3a@evil.example/a@b/7"}) {
        EXPECT_FALSE(CrashReportingDsn::parse(bad)) << bad;
    }
}

// Each pair is the build number, which decides what is newer, and the version used in the title
// and file name: {"12", "1.6.0"} offers build 12 as halvane-1.6.0.deb. The text goes in unescaped,
// so it must hold no XML markup.
std::string feed(const std::vector<std::pair<std::string, std::string>>& versions) {
    std::string items;
    for (const auto& [build, shortVersion] : versions) {
        items += "<item><title>Version " + shortVersion + "</title><sparkle:version>" + build +
                 "</sparkle:version><sparkle:shortVersionString>" + shortVersion +
                 "</sparkle:shortVersionString><enclosure url=\"https://download.example/halvane-" +
                 shortVersion + ".deb\" length=\"1\" type=\"application/octet-stream\"/></item>";
    }
    return R"(<?xml version="1.0"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Halvane</title>)" +
           items + "</channel></rss>";
}

TEST_F(LocalServiceTest, UpdaterReadsTheChannelFeed) {
    struct Row {
        const char* name;
        std::string body;
        int status;
        AppcastUpdater::Outcome outcome;
        std::string version;
    };
    // The running build is 10. In the first row the newest build, 12, stands in the middle, so
    // taking the first or last item would fail. A page that is not a feed counts as a failure even
    // with status 200, not as being up to date.
    const std::vector<Row> rows = {
        {"newer build offered", feed({{"9", "1.4.0"}, {"12", "1.6.0"}, {"10", "1.5.0"}}), 200,
         AppcastUpdater::Outcome::updateAvailable, "12"},
        {"same or older builds", feed({{"10", "1.5.3"}, {"3", "1.1.0"}}), 200,
         AppcastUpdater::Outcome::upToDate, ""},
        {"not a feed", "<html>portal</html>", 200, AppcastUpdater::Outcome::failed, ""},
        {"server error", "", 503, AppcastUpdater::Outcome::failed, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server_.route("GET", "/feed.xml", test::Reply{row.status, {}, row.body, {}});
        // A new updater for each row, so no outcome carries over from the row before.
        AppcastUpdater updater(session(), "10");
        std::optional<AppcastUpdater::Outcome> outcome;
        std::optional<UpdateItem> item;
        bool interactive = false;
        updater.setListener([&](auto o, const auto& i, bool by) { outcome = o, item = i, interactive = by; });
        updater.setFeedUrl(server_.url("/feed.xml"));
        updater.checkForUpdates();
        ASSERT_TRUE(loop_.runUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, row.outcome);
        // A check through `checkForUpdates` is reported to the listener as one the user asked for.
        EXPECT_TRUE(interactive);
        EXPECT_EQ(item ? item->version : "", row.version);
        if (item) {
            EXPECT_EQ(item->downloadUrl, "https://download.example/halvane-1.6.0.deb");
        }
    }
}

TEST_F(LocalServiceTest, BackgroundChecksFollowTheSettingAndNeedHttps) {
    server_.route("GET", "/feed.xml", test::Reply{200, {}, feed({{"11", "1.5.4"}}), {}});
    AppcastUpdater updater(session(), "10");
    int reports = 0;
    updater.setListener([&](auto, const auto&, bool) { ++reports; });
    updater.setFeedUrl(server_.url("/feed.xml"));
    updater.setAutomaticallyChecksForUpdates(false);
    updater.checkForUpdatesInBackground();
    // The condition never holds, so the loop runs to its limit and a request sent despite the
    // setting would have time to show.
    loop_.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(server_.requests().empty());

    updater.setFeedUrl("http://127.0.0.1:" + std::to_string(server_.port()) + "/feed.xml");
    updater.setAutomaticallyChecksForUpdates(true);
    updater.checkForUpdatesInBackground();
    // The loop has not run since the check, so the report came from within the call itself.
    EXPECT_EQ(reports, 1);  // refused at once
    EXPECT_TRUE(server_.requests().empty());
}

// Compared as text, "9" would come after "10" and "1.9" after "1.10". A trailing ".0" does not
// make a build newer.
TEST(AppcastVersionTest, BuildNumbersCompareAsNumbers) {
    EXPECT_TRUE(AppcastUpdater::isNewer("10", "9"));
    EXPECT_TRUE(AppcastUpdater::isNewer("1.10", "1.9"));
    EXPECT_FALSE(AppcastUpdater::isNewer("1.0", "1"));
    EXPECT_FALSE(AppcastUpdater::isNewer("9", "10"));
}

}  // namespace
}  // namespace hv::app
