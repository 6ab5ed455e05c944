// The update channel as the service emulator sees it: the General page's beta box moves the next API request
// to the beta host and the next update check to the beta feed, and back; a check the user asks for answers
// in a window for a newer release, the same one, and a feed that cannot be reached.
#include <QPushButton>
#include <cstdlib>

#include "api/core/API.h"
#include "api/core/ApiDeployment.h"
#include "app/qt/AppcastUpdater.h"
#include "app/qt/UpdateResultWindow.h"
#include "emulator/ServiceEmulator.h"
#include "foundation/HVConstants.h"
#include "platform/http/Reachability.h"
#include "platform/secret/FileSecretStore.h"
#include "support/TestPki.h"
#include "ui/settings/GeneralSettingsViewController.h"
#include "ui/settings/SettingsTestKit.h"

namespace hv::ui {
namespace {

// One emulator for the whole program, started before anything reads the built-in hosts: the live API under
// 127.0.0.1, the beta API under "localhost" (the same server, told apart by the Host header), the update
// feeds under 127.0.0.1, and a consumer key of its own, as a deployment's client.json would name them.
class EmulatorEnvironment : public ::testing::Environment {
  public:
    // The order matters: the emulator's port is known only after start(), so the host variables
    // that contain it are set last.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        emulator::EmulatorOptions options;
        options.certificatePath = leaf.chain.string();
        options.keyPath = leaf.key.string();
        ::setenv("HALVANE_CONSUMER_KEY", "channel-test-key", 1);
        ::setenv("HALVANE_CONSUMER_SECRET", "channel-test-secret", 1);
        // The same pair as in the environment variables above, so the key the client signs with is
        // one the emulator knows.
        options.consumerKey = "channel-test-key";
        options.consumerSecret = "channel-test-secret";
        // The release the feeds offer. The tests choose their installed builds around it: 700 is
        // older than 710 and finds an update, 710 is up to date.
        options.clientServices.shortVersion = "7.1.0";
        options.clientServices.build = "710";
        emulator = std::make_unique<emulator::ServiceEmulator>(options);
        ASSERT_TRUE(emulator->start());
        const std::string port = std::to_string(emulator->port());
        ::setenv("HALVANE_LIVE_API_HOST", ("127.0.0.1:" + port).c_str(), 1);
        ::setenv("HALVANE_BETA_API_HOST", ("localhost:" + port).c_str(), 1);
        ::setenv("HALVANE_UPDATES_HOST", ("127.0.0.1:" + port).c_str(), 1);
    }
    // Ends the emulator while the folder and the certificate files it was given still exist.
    void TearDown() override { emulator.reset(); }

    hv::test::TempDir dir;
    hv::test::TestPki pki;
    hv::test::CertFiles leaf = pki.leaf("emulator", {{"localhost"}, {"127.0.0.1"}});
    std::unique_ptr<emulator::ServiceEmulator> emulator;
};

// Registered during static initialisation, so SetUp() runs before the first test without a main()
// of its own. GoogleTest owns the object and deletes it; this pointer only gives the tests access.
EmulatorEnvironment* const gEnvironment =
    static_cast<EmulatorEnvironment*>(::testing::AddGlobalTestEnvironment(new EmulatorEnvironment));

// Reports each host as reachable, so the API's behaviour does not depend on the network of the
// machine running the tests.
class LoopbackReachability final : public Reachability {
  public:
    bool isReachable(std::string_view) const override { return true; }
};

class ChannelAndUpdateTest : public test::SettingsPageTest {
  protected:
    // Makes the API trust the test root, which signed the emulator's certificate. The emulator is
    // shared by all tests here, so its request log is emptied for each one.
    ChannelAndUpdateTest() {
        api::ApiDeployment::setCaBundlePath(gEnvironment->pki.root().cert.string());
        api::ApiDeployment::setDefaultMetaProxies("{}");
        gEnvironment->emulator->clearRequests();
    }
    // Undoes what is shared by the process: a result window that a failed assertion may have left
    // open, the deployment settings and the shared secret store. The events are processed so that
    // the closing takes effect before the next test.
    ~ChannelAndUpdateTest() override {
        if (auto* window = app::UpdateResultWindow::visibleWindow()) window->close();
        QApplication::processEvents();
        api::ApiDeployment::reset();
        SecretStore::setShared(nullptr);
    }

    // A session for the updater, with the same test root as its CA bundle; without it the
    // emulator's certificate would not verify.
    std::shared_ptr<HttpSession> session() const {
        HttpSessionConfiguration configuration;
        configuration.caBundlePath = gEnvironment->pki.root().cert.string();
        return std::make_shared<HttpSession>(configuration);
    }

    // The requests the emulator got from the `from`th on, as "<Host header> <path>".
    static std::vector<std::string> requestsFrom(std::size_t from) {
        std::vector<std::string> out;
        const auto requests = gEnvironment->emulator->requests();
        // A start at or past the end of the log gives an empty list.
        for (std::size_t i = from; i < requests.size(); ++i)
            out.push_back(requests[i].header("Host").value_or("?") + " " + requests[i].path);
        return out;
    }
};

// One signed-in API client and one updater live through both clicks, so the test shows that a
// channel change reaches objects already in use.
TEST_F(ChannelAndUpdateTest, BetaBoxMovesTheNextApiRequestAndUpdateCheckToTheBetaChannel) {
    const std::string port = std::to_string(gEnvironment->emulator->port());
    // Fixes the starting point: the box is clicked as a toggle, so the first click means beta only
    // if the channel was live before.
    settings_->setCurrentChannelConfiguration(HVConstants::liveEnvironment());
    api::API api(Clock::system(), std::make_shared<LoopbackReachability>());
    api.configure(api::ApiVersion::v1, HVConstants::consumerKey(), HVConstants::consumerSecret(),
                  HVConstants::partnersId, "channel-tests", "com.halvanelabs.test.token",
                  HVConstants::filterIds(), settings_->currentChannelConfiguration().apiUrl);
    // As the application wires them: the API follows the stored channel, the updater reads its feed.
    settings_->setApiUrlHandler([&api](const api::ApiUrl& url) { api.setApiUrl(url); });
    // Build 710 equals the release the emulator offers, so a check that reaches its feed ends as
    // upToDate.
    app::AppcastUpdater updater(session(), "710");
    updater.followChannel(*settings_);
    std::optional<app::AppcastUpdater::Outcome> outcome;
    updater.setListener([&](app::AppcastUpdater::Outcome o, const auto&, bool) { outcome = o; });

    // Set before the login, so that secrets written through the shared store go to a file in the
    // test's own folder.
    SecretStore::setShared(std::make_shared<FileSecretStore>(dir_ / "secrets.json"));
    bool signedIn = false;
    api.login("demo@halvane.test", "demo-password", false, [&](api::Result<api::User> result) {
        EXPECT_TRUE(result.ok());
        signedIn = true;
    });
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return signedIn; }, 10000));

    GeneralSettingsViewController page(services_);
    page.show();
    struct Row {
        const char* what;
        std::string host, feedPath;
    };
    // The order follows the clicks: the first checks the box, the second clears it. For the API
    // the host name changes; for the feed only the path does.
    const Row rows[] = {
        {"checked", "localhost:" + port, "/mac/updates/v7/beta/halvane_mac_update_v3.inf"},
        {"unchecked", "127.0.0.1:" + port, "/mac/updates/v7/halvane_mac_update_v3.inf"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        page.installBetaCheckmark->click();
        // The log keeps growing, so its length before the call marks where this row's requests
        // begin.
        const auto before = gEnvironment->emulator->requests().size();
        bool answered = false;
        api.getStatus([&](api::Result<api::Status> result) {
            EXPECT_TRUE(result.ok()) << (result.ok() ? "" : api::describe(result.error()));
            answered = true;
        });
        ASSERT_TRUE(hv::test::processEventsUntil([&] { return answered; }, 10000));
        // The status (and what the client asks for with it) went to the channel's host.
        const auto sent = requestsFrom(before);
        // Fatal, because front() on an empty list is undefined.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), row.host + " /hv/status");
        for (const auto& request : sent) EXPECT_TRUE(request.starts_with(row.host + " /hv/")) << request;

        // Drops the answer of the row before, or the wait below would end at once with the old
        // value.
        outcome.reset();
        const auto beforeCheck = gEnvironment->emulator->requests().size();
        updater.checkForUpdates();
        ASSERT_TRUE(hv::test::processEventsUntil([&] { return outcome.has_value(); }, 10000));
        // Other requests may land in the log during the check, so only those for update feeds are
        // kept. The comparison then demands exactly one, at this channel's path.
        std::vector<std::string> feeds;
        for (const auto& request : requestsFrom(beforeCheck))
            if (request.find("/mac/updates/") != std::string::npos) feeds.push_back(request);
        EXPECT_EQ(feeds, std::vector<std::string>{"127.0.0.1:" + port + " " + row.feedPath});
        EXPECT_EQ(outcome, app::AppcastUpdater::Outcome::upToDate);
    }
    // The second click has to store the live channel again, not merely send requests there.
    EXPECT_EQ(settings_->currentChannelConfiguration().feed, UpdateFeed::live);
}

// Each row first checks in the background, which must show nothing, and then as the user, which
// must open a window with the row's outcome, title and buttons.
TEST_F(ChannelAndUpdateTest, AUserCheckAnswersInAWindow) {
    using Outcome = app::AppcastUpdater::Outcome;
    const std::string feed = "https://127.0.0.1:" + std::to_string(gEnvironment->emulator->port()) +
                             "/mac/updates/v7/halvane_mac_update_v3.inf";
    struct Row {
        const char* what;
        std::string installedBuild, feed;
        Outcome outcome;
        QString title;
        bool downloadButton;
    };
    // Against the offered build 710, an installed 700 is older and 710 is the same. The third row
    // points at port 1 of the loopback address, where no server is expected, so the check fails
    // without leaving the machine.
    const Row rows[] = {
        {"newer release", "700", feed, Outcome::updateAvailable, "A new version of Halvane VPN is available!",
         true},
        {"same release", "710", feed, Outcome::upToDate, "You're up to date!", false},
        {"unreachable feed", "700", "https://127.0.0.1:1/mac/updates/v7/halvane_mac_update_v3.inf",
         Outcome::failed, "Update Error!", false},
    };
    std::vector<std::string> opened;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        app::AppcastUpdater updater(session(), row.installedBuild);
        // Captures the row by reference, which holds because the updater is gone before the loop
        // moves on.
        updater.setFeedUrlProvider([&] { return row.feed; });
        app::UpdateResultWindow::answerUserChecks(updater);
        updater.checkForUpdatesInBackground();
        QApplication::processEvents();
        // The condition is never true, so this waits the full 300 ms and gives a wrongly opened
        // window time to appear.
        hv::test::processEventsUntil([] { return false; }, 300);
        EXPECT_EQ(app::UpdateResultWindow::visibleWindow(), nullptr) << "background checks stay quiet";
        updater.checkForUpdates();
        ASSERT_TRUE(
            hv::test::processEventsUntil([] { return app::UpdateResultWindow::visibleWindow(); }, 10000));
        auto* window = app::UpdateResultWindow::visibleWindow();
        EXPECT_EQ(window->outcome(), row.outcome);
        EXPECT_EQ(window->text(), row.title);
        // Only an available update has something to download; in the other two cases the button
        // must not exist at all.
        EXPECT_EQ(window->downloadButton() != nullptr, row.downloadButton);
        if (row.downloadButton) {
            EXPECT_TRUE(window->informativeText().contains("7.1.0"));
        }
        // Closed before the next row, whose background check expects no visible window and would
        // otherwise find this one.
        window->close();
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace hv::ui
