// The application's own clients against the services the run command's emulator serves besides the API:
// crash reports, feature flags with the help-desk form they name, and the update feed.
#include <gtest/gtest.h>

#include <fstream>

#include "analytics/FeedbackConfiguration.h"
#include "analytics/HttpFlagClient.h"
#include "app/qt/AppcastUpdater.h"
#include "emulator/ServiceEmulator.h"
#include "shell/CrashReporter.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/VirtualRunLoop.h"

namespace hv::emulator {
namespace {

using namespace std::chrono_literals;

// Runs the emulator over HTTPS with a certificate from a test authority whose root session() is
// told to accept, so the application's clients connect as they would to a real service. Each test
// calls start() first, because origin() and the emulator's records need a running emulator.
class EmulatorClientServicesTest : public ::testing::Test {
  protected:
    void start(ClientServices::Options services = {}) {
        EmulatorOptions options;
        options.certificatePath = leaf_.chain.string();
        options.keyPath = leaf_.key.string();
        options.clientServices = std::move(services);
        // Replaces the emulator of an earlier call, which the updater test relies on for its
        // second row; origin() has to be read again afterwards.
        emulator_ = std::make_unique<ServiceEmulator>(options);
        ASSERT_TRUE(emulator_->start());
    }
    std::string origin() const { return "https://" + emulator_->hostAndPort(); }
    std::shared_ptr<HttpSession> session() {
        HttpSessionConfiguration configuration;
        configuration.caBundlePath = pki_.root().cert.string();
        // Responses are queued on loop_, so a test waits for its callbacks by running that loop
        // with runUntil().
        configuration.responseQueue = &loop_.loop();
        return std::make_shared<HttpSession>(configuration);
    }

    test::TempDir dir_;
    test::TestPki pki_;
    // Has to stay below pki_, since members are initialised in the order of their declaration and
    // this one calls it. The certificate names the loopback address because a client checks it
    // against the host it connects to.
    test::CertFiles leaf_ = pki_.leaf("emulator", [] {
        test::LeafOptions options;
        options.ipAddresses = {"127.0.0.1"};
        return options;
    }());
    test::VirtualRunLoop loop_;
    std::unique_ptr<ServiceEmulator> emulator_;
};

TEST_F(EmulatorClientServicesTest, StoredCrashReportsAreTakenWithTheRunsAddress) {
    start();
    const auto folder = dir_.path() / "Crashes";
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the report is complete on disk
    // before the reporter looks for it.
    std::ofstream(folder / "1.txt") << "signal=11\nversion=1.5.3\nstack:\n0x1\n";
    app::CrashReporter reporter(folder, session());
    // The address as the run command hands it to the application.
    const auto dsn = app::CrashReportingDsn::parse("https://0123456789abcdef0123456789abcdef@" +
                                                   emulator_->hostAndPort() + "/7");
    ASSERT_TRUE(dsn);
    // Empty until the callback runs, which tells "not finished" apart from "finished with 0
    // accepted".
    std::optional<int> accepted;
    reporter.uploadPendingReports(*dsn, [&](int n) { accepted = n; });
    ASSERT_TRUE(loop_.runUntil([&] { return accepted.has_value(); }));
    EXPECT_EQ(*accepted, 1);
    // An accepted report must leave the folder, or the next upload would send it again.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    const auto reports = emulator_->clientServices().crashReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].project, "7");
    EXPECT_NE(reports[0].event["message"].get<std::string>().find("signal=11"), std::string::npos);
}

TEST_F(EmulatorClientServicesTest, FlagsNameTheFeedbackFormOnTheAddressTheClientUsed) {
    // Only the leak protection flag is given here; the feedback configuration read further down is
    // supplied by the emulator itself.
    start({.flags = {{"macos_custom_leak_protection", {{"value", true}}}}});
    const auto http = session();
    auto client = std::make_shared<analytics::HttpFlagClient>(
        origin(), analytics::FlagClientConfiguration{"mob-run", true}, http);
    bool over = false;
    analytics::FlagContext context;
    context.key = "INSTALL-1";
    client->fetch(context, {}, [&] { over = true; });
    ASSERT_TRUE(loop_.runUntil([&] { return over; }));
    // The fallback is the opposite of the served value, so a flag that never arrived fails the
    // check.
    EXPECT_TRUE(client->boolVariation("macos_custom_leak_protection", false));
    const auto configuration = analytics::FeedbackConfiguration::fromDictionary(
        client->jsonVariation("macos_feedback_configuration", nullptr));
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->payload.url, origin() + "/help/form");

    // The form shows the report code it is opened with, as text.
    HttpRequest request;
    // The code decodes to R1, a double quote and a bold tag. Put into the page unescaped, the
    // quote would end the value attribute and the tag would become part of the page; the last
    // check wants all of them as character entities.
    request.url = configuration->payload.url + "?" + configuration->payload.csi + "=R1%22%3E%3Cb%3E";
    std::optional<HttpResponse> page;
    http->send(std::move(request), [&](HttpResponse response) { page = std::move(response); });
    ASSERT_TRUE(loop_.runUntil([&] { return page.has_value(); }));
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("value=\"R1&quot;&gt;&lt;b&gt;\""), std::string::npos) << page->body;
}

TEST_F(EmulatorClientServicesTest, TheUpdaterReadsTheFeedsRelease) {
    struct Row {
        const char* name;
        std::string offeredBuild;
        app::AppcastUpdater::Outcome outcome;
    };
    // The updater below is told that it runs build 213, so an offer of 213 is up to date and 214
    // is an update. The short version is the same in both rows, which leaves the build number to
    // decide.
    for (const auto& row : {Row{"the running build", "213", app::AppcastUpdater::Outcome::upToDate},
                            Row{"a newer build", "214", app::AppcastUpdater::Outcome::updateAvailable}}) {
        SCOPED_TRACE(row.name);
        start({.shortVersion = "1.5.3", .build = row.offeredBuild});
        app::AppcastUpdater updater(session(), "213");
        // Made anew for each row, so the second one cannot pass on the first one's outcome.
        std::optional<app::AppcastUpdater::Outcome> outcome;
        updater.setListener([&](auto o, const auto&, bool) { outcome = o; });
        updater.setFeedUrl(origin() + "/mac/updates/v7/halvane_mac_update_v3.inf");
        updater.checkForUpdates();
        ASSERT_TRUE(loop_.runUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, row.outcome);
    }
}

}  // namespace
}  // namespace hv::emulator
