// The beta channel box against two service emulators (live and beta) and a local update server, and the
// update check's answer window for each outcome.
#include <QApplication>
#include <cstdlib>

#include "api/core/API.h"
#include "api/core/ApiDeployment.h"
#include "app/qt/AppcastUpdater.h"
#include "app/qt/UpdateResultWindow.h"
#include "emulator/ServiceEmulator.h"
#include "foundation/HVConstants.h"
#include "platform/http/HttpSession.h"
#include "platform/http/Reachability.h"
#include "support/HttpsTestServer.h"
#include "support/TestPki.h"
#include "ui/settings/GeneralSettingsViewController.h"
#include "ui/settings/SettingsTestKit.h"

namespace hv::ui {
namespace {

class LoopbackReachability final : public Reachability {
  public:
    bool isReachable(std::string_view url) const override { return url.starts_with("https://127."); }
};

std::string appcast(const std::string& build, const std::string& version) {
    return R"(<?xml version="1.0"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">)"
           "<channel><item><title>Version " +
           version + "</title><sparkle:version>" + build + "</sparkle:version><sparkle:shortVersionString>" +
           version + "</sparkle:shortVersionString><enclosure url=\"https://download.example/halvane-" +
           version + ".deb\"/></item></channel></rss>";
}

// Everything lives for the whole suite: the channel presets read their hosts once per process.
struct Services {
    hv::test::TestPki pki;
    hv::test::CertFiles leaf = pki.leaf("local", {{}, {"127.0.0.1"}});
    std::unique_ptr<emulator::ServiceEmulator> live, beta;
    hv::test::HttpsTestServer updates{leaf};

    Services() {
        for (auto* emulator : {&live, &beta}) {
            emulator::EmulatorOptions options;
            options.certificatePath = leaf.chain.string();
            options.keyPath = leaf.key.string();
            *emulator = std::make_unique<emulator::ServiceEmulator>(options);
            if (!(*emulator)->start()) throw std::runtime_error("the emulator did not start");
        }
        ::setenv("HALVANE_LIVE_API_HOST", live->hostAndPort().c_str(), 1);
        ::setenv("HALVANE_BETA_API_HOST", beta->hostAndPort().c_str(), 1);
        ::setenv("HALVANE_UPDATES_HOST", ("127.0.0.1:" + std::to_string(updates.port())).c_str(), 1);
        api::ApiDeployment::setCaBundlePath(pki.root().cert.string());
    }
};

class ChannelAndUpdateTest : public test::SettingsPageTest {
  protected:
    static void SetUpTestSuite() { peers_ = new Services; }
    static void TearDownTestSuite() {
        delete peers_;
        api::ApiDeployment::reset();
    }

    ChannelAndUpdateTest() {
        settings_->setApiUrlHandler([this](const api::ApiUrl& url) { api_.setApiUrl(url); });
        settings_->setCurrentChannelConfiguration(HVConstants::liveEnvironment());
        HttpSessionConfiguration configuration;
        configuration.caBundlePath = peers_->pki.root().cert.string();
        updater_ = std::make_shared<app::AppcastUpdater>(std::make_shared<HttpSession>(configuration), "10");
        // As the application does: the feed of the channel stored at the time of the check.
        updater_->setFeedUrlProvider([this] { return url(settings_->currentChannelConfiguration().feed); });
    }
    ~ChannelAndUpdateTest() override {
        if (api_.sessionManager()) api_.sessionManager()->invalidateAndCancel();
    }

    // Sends one status request and says which emulator answered it.
    std::string statusHost() {
        peers_->live->clearRequests();
        peers_->beta->clearRequests();
        bool done = false;
        api_.getStatus([&](const auto&) { done = true; });
        EXPECT_TRUE(hv::test::processEventsUntil([&] { return done; }, 10000));
        const auto live = peers_->live->requests().size(), beta = peers_->beta->requests().size();
        return live && !beta   ? "live"
               : beta && !live ? "beta"
                               : "live " + std::to_string(live) + ", beta " + std::to_string(beta);
    }
    // Checks for updates as the user does and returns the path the updater asked for.
    std::string feedPath() {
        const auto before = peers_->updates.requests().size();
        std::optional<app::AppcastUpdater::Outcome> outcome;
        updater_->setListener([&](auto o, const auto&, bool) { outcome = o; });
        updater_->checkForUpdates();
        EXPECT_TRUE(hv::test::processEventsUntil([&] { return outcome.has_value(); }, 10000));
        const auto requests = peers_->updates.requests();
        return requests.size() > before ? requests.back().target : "";
    }

    static inline Services* peers_ = nullptr;
    api::API api_{Clock::system(), std::make_shared<LoopbackReachability>()};
    std::shared_ptr<app::AppcastUpdater> updater_;
};

TEST_F(ChannelAndUpdateTest, BetaBoxSwitchesTheApiAndTheUpdateFeedAtOnce) {
    GeneralSettingsViewController page(services_);
    page.show();
    EXPECT_FALSE(page.installBetaCheckmark->isChecked());
    EXPECT_EQ(statusHost(), "live");
    EXPECT_EQ(feedPath(), "/mac/updates/v7/halvane_mac_update_v3.inf");

    page.installBetaCheckmark->click();
    EXPECT_EQ(stored(UserDefaultKeys::getBetaUpdates), true);
    EXPECT_EQ(statusHost(), "beta");
    EXPECT_EQ(feedPath(), "/mac/updates/v7/beta/halvane_mac_update_v3.inf");
    const auto channel = settings_->currentChannelConfiguration();
    EXPECT_EQ(channel.bannerZones, HVConstants::betaBannerZones) << "the whole preset";
    EXPECT_EQ(channel.eventTracking, TrackingProject::Event::beta);

    page.installBetaCheckmark->click();
    EXPECT_EQ(stored(UserDefaultKeys::getBetaUpdates), false);
    EXPECT_EQ(statusHost(), "live");
    EXPECT_EQ(feedPath(), "/mac/updates/v7/halvane_mac_update_v3.inf");
}

TEST_F(ChannelAndUpdateTest, EveryAnswerOfACheckShowsItsWindow) {
    using Outcome = app::AppcastUpdater::Outcome;
    struct Row {
        const char* name;
        std::optional<std::string> feed;  // none: nothing listens
        Outcome outcome;
        bool download;
    };
    const Row rows[] = {
        {"newer", appcast("12", "1.6.0"), Outcome::updateAvailable, true},
        {"same", appcast("10", "1.5.0"), Outcome::upToDate, false},
        {"unreachable", std::nullopt, Outcome::failed, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = "/feed-" + std::string(row.name) + ".xml";
        if (row.feed) peers_->updates.route("GET", path, hv::test::Reply{200, {}, *row.feed, {}});
        updater_->setFeedUrlProvider([&] {
            return row.feed ? peers_->updates.url(path) : std::string("https://127.0.0.1:1/feed.xml");
        });
        std::vector<std::string> opened;
        updater_->setListener([&](Outcome outcome, const auto& item, bool interactive) {
            if (interactive)
                app::UpdateResultWindow::present(outcome, item, "1.5.0",
                                                 [&](const std::string& url) { opened.push_back(url); });
        });
        updater_->checkForUpdates();
        ASSERT_TRUE(
            hv::test::processEventsUntil([] { return app::UpdateResultWindow::visibleWindow(); }, 10000));
        auto* window = app::UpdateResultWindow::visibleWindow();
        EXPECT_EQ(window->outcome(), row.outcome);
        EXPECT_EQ(window->downloadButton() != nullptr, row.download);
        if (window->downloadButton()) {
            EXPECT_TRUE(window->informativeText().contains("1.6.0"));
            window->downloadButton()->click();
            EXPECT_EQ(opened, std::vector<std::string>{"https://download.example/halvane-1.6.0.deb"});
        }
        window->close();
        hv::test::processEventsUntil([] { return !app::UpdateResultWindow::visibleWindow(); }, 2000);
    }
}

}  // namespace
}  // namespace hv::ui
