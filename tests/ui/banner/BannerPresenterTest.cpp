// The banner owner of the application shell, with banner views faked: which zone a request shows, what the
// asker and the status bar get when a banner closes, which addresses a page may open, when views go.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/core/API.h"
#include "foundation/HVConstants.h"
#include "foundation/Settings.h"
#include "shell/ApiPage.h"
#include "shell/BannerPresenter.h"
#include "support/ProcessDefaults.h"
#include "support/RecordingStatusbar.h"
#include "support/VirtualRunLoop.h"

namespace hv::app {
namespace {

// What the presenter handed to one view. Tests call close themselves to play the part of the page,
// and destroyed points to a flag that outlives the view, so it can still be read once the view is
// gone.
struct ShownView {
    BannerZones::BannerZone zone;
    std::map<std::string, std::string> parameters;
    BannerView::CloseCallback close;
    bool* destroyed = nullptr;
};

// Draws nothing: show() files its arguments in the fixture's list, and the destructor raises a
// flag outside the object so that tests can tell when the presenter released it.
class FakeView : public BannerView {
  public:
    FakeView(std::vector<ShownView>& shown, bool& destroyed) : shown_(shown), destroyed_(destroyed) {}
    ~FakeView() override { destroyed_ = true; }
    void show(const BannerZones::BannerZone& zone, const std::map<std::string, std::string>& parameters,
              CloseCallback onClose) override {
        shown_.push_back({zone, parameters, std::move(onClose), &destroyed_});
    }
    // As a window closed from outside: its close reason goes to the presenter once.
    void close() override {
        // The list holds the entries of all views, so the address of the flag picks out this
        // view's own. std::exchange empties the stored callback before it runs, so a second
        // close() finds nothing to call.
        for (auto& shown : shown_)
            if (shown.destroyed == &destroyed_ && shown.close)
                std::exchange(shown.close, nullptr)(BannerCloseReason::ok);
    }

  private:
    std::vector<ShownView>& shown_;
    bool& destroyed_;
};

class BannerPresenterTest : public ::testing::Test {
  protected:
    BannerPresenterTest() {
        // The defaults are shared by the whole process, so values left by another test are wiped
        // before each one.
        defaults_ = hv::test::processDefaults();
        defaults_->removeAll();
    }

    // Builds a presenter whose dependencies all lead back to the fixture. The lambdas read the
    // members when they are called, so changing loginItem_ after make() still takes effect. With
    // viewsAvailable false, makeView returns null.
    std::unique_ptr<ZoneBannerPresenter> make(bool viewsAvailable = true) {
        ZoneBannerPresenter::Dependencies deps;
        deps.defaults = defaults_.get();
        deps.api = &api_;
        deps.queue = &MainQueue::shared();
        deps.statusbar = [this] { return &statusbar_; };
        deps.performDisconnect = [this] { ++disconnects_; };
        deps.isLoginItem = [this] { return loginItem_; };
        deps.openUrl = [this](const std::string& url) { opened_.push_back(url); };
        deps.openUrlAuthenticated = [this](const std::string& url) { opened_.push_back("auth " + url); };
        // The host list is moved into the lambda and lives as long as the presenter's copy of it.
        // It names a single domain, which also covers names below it such as
        // account.halvane.example.
        deps.mayReceiveToken = [hosts = SignInTokenHosts({"halvane.example"})](const std::string& scheme,
                                                                               const std::string& host) {
            return hosts.allows(scheme, host);
        };
        deps.makeView = [this, viewsAvailable](BannerHost&) -> std::unique_ptr<BannerView> {
            if (!viewsAvailable) return nullptr;
            // Each flag has its own heap allocation because the views keep a reference to it. A
            // flag stored directly in the vector would move when the vector grows.
            destroyed_.push_back(std::make_unique<bool>(false));
            return std::make_unique<FakeView>(shown_, *destroyed_.back());
        };
        return std::make_unique<ZoneBannerPresenter>(std::move(deps));
    }

    // Declared first, so it exists before the other members and is destroyed after them.
    hv::test::VirtualRunLoop loop_;
    std::shared_ptr<UserDefaults> defaults_;
    api::API api_;
    hv::test::RecordingStatusbar statusbar_;
    bool loginItem_ = false;
    int disconnects_ = 0;
    std::vector<std::string> opened_;
    std::vector<ShownView> shown_;
    std::vector<std::unique_ptr<bool>> destroyed_;
};

const auto kLive = HVConstants::liveBannerZones;

TEST_F(BannerPresenterTest, ShowsTheZoneOfTheIdAndReleasesTheViewAfterItsClose) {
    auto presenter = make();
    std::vector<std::string> results;
    presenter->show(BannerZones::BannerZone{BannerZones::Zone::beforeConnect, kLive._beforeConnect},
                    [&](const std::string& r) { results.push_back(r); });
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].zone,
              (BannerZones::BannerZone{BannerZones::Zone::beforeConnect, kLive._beforeConnect}));
    // The value goes out with exactly this spelling, so correcting it would change what the banner
    // server receives.
    EXPECT_EQ(shown_[0].parameters.at("Plan_Type"), "unkown");
    // Pins the number of targeting parameters, so adding or dropping one has to be reflected here.
    EXPECT_EQ(shown_[0].parameters.size(), 13u);
    // The enumerator is spelled unkown, but the text passed to the asker is "unknown". Only the
    // targeting value above keeps the odd spelling.
    shown_[0].close(BannerCloseReason::unkown);
    EXPECT_EQ(results, std::vector<std::string>{"unknown"});
    // Still inside its close: the view goes on a later turn.
    EXPECT_FALSE(*shown_[0].destroyed);
    loop_.drain();
    EXPECT_TRUE(*shown_[0].destroyed);
    EXPECT_EQ(presenter->liveBanners(), 0u);
}

TEST_F(BannerPresenterTest, ClosingAZoneClosesItsOpenBannersWithOkAndLeavesTheOthers) {
    auto presenter = make();
    std::vector<std::string> results;
    // Puts the banner's name before its result, so one list shows both who was answered and in
    // what order.
    auto record = [&](const char* name) {
        return [&results, name](const std::string& r) { results.push_back(std::string(name) + " " + r); };
    };
    presenter->show({BannerZones::Zone::afterConnect, kLive._afterConnected}, record("after connect"));
    presenter->show({BannerZones::Zone::afterDisconnect, kLive._afterDisconnect}, record("after disconnect"));
    // The presenter calls close() on the matching view, which answers with ok. The asker's result
    // is there before the loop is drained; only the release of the view waits for drain().
    presenter->close(BannerZones::Zone::afterConnect);
    EXPECT_EQ(results, std::vector<std::string>{"after connect ok"});
    loop_.drain();
    EXPECT_TRUE(*shown_[0].destroyed);
    EXPECT_FALSE(*shown_[1].destroyed);
    // Nothing left of that zone: a second close does nothing.
    presenter->close(BannerZones::Zone::afterConnect);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(presenter->liveBanners(), 1u);
}

TEST_F(BannerPresenterTest, WithoutABannerViewTheAskerGoesOnAtOnce) {
    auto presenter = make(false);
    std::vector<std::string> results;
    // makeView returns null here, and the result is expected without draining the loop. An asker
    // that waits for the banner before connecting is therefore not held up.
    presenter->show(BannerZones::BannerZone{BannerZones::Zone::beforeConnect, kLive._beforeConnect},
                    [&](const std::string& r) { results.push_back(r); });
    EXPECT_EQ(results, std::vector<std::string>{"ok"});
    EXPECT_EQ(presenter->liveBanners(), 0u);
}

// The view gets the zone the caller asked for, whole: zones that share one id stay apart, and ids keep all
// 64 bits.
TEST_F(BannerPresenterTest, TheViewShowsTheZoneItWasAskedForWithItsWholeId) {
    BannerZones shared = kLive;
    // Two zones now carry the same id. A presenter that looked the zone up by id alone could
    // report startup where beforeConnect was asked for.
    shared._beforeConnect = shared._startup;
    shared._afterConnected = 5'000'000'123;  // beyond a 32-bit integer
    auto presenter = make();
    // The callback may be null when nobody waits for the result.
    presenter->show({BannerZones::Zone::beforeConnect, shared._beforeConnect}, nullptr);
    presenter->show({BannerZones::Zone::afterConnect, shared._afterConnected}, nullptr);
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[0].zone, (BannerZones::BannerZone{BannerZones::Zone::beforeConnect, kLive._startup}));
    EXPECT_EQ(shown_[1].zone, (BannerZones::BannerZone{BannerZones::Zone::afterConnect, 5'000'000'123}));
    // The before-connect banner's window closing runs its own step: the popover stays as it is.
    presenter->windowClosing(shown_[0].zone.zone);
    EXPECT_EQ(statusbar_.popovers, 0);
    EXPECT_FALSE(statusbar_.canShow);
}

TEST_F(BannerPresenterTest, StartupBannerClosingOpensThePopoverExceptAtALoginItemStartWithAUser) {
    struct Row {
        const char* label;
        BannerZones::Zone zone;
        bool loginItem, user;
        int popovers;
    };
    // The popover stays shut only when both conditions hold: a login item start and a cached user.
    // Either one alone still gives one popover, and a zone other than startup gives none.
    const std::vector<Row> rows = {
        {"start-up", BannerZones::Zone::startup, false, false, 1},
        {"start-up, login item without user", BannerZones::Zone::startup, true, false, 1},
        {"start-up, login item with user", BannerZones::Zone::startup, true, true, 0},
        {"start-up, user without login item", BannerZones::Zone::startup, false, true, 1},
        {"after connect", BannerZones::Zone::afterConnect, false, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The rows share one fixture, so the counters and flags are reset before each.
        statusbar_ = hv::test::RecordingStatusbar{};
        loginItem_ = row.loginItem;
        // Only the presence of a cached user matters here; the user itself is default-constructed.
        api_.setCachedUser(row.user ? std::optional(api::API::CachedUser{api::User{}, {}}) : std::nullopt);
        auto presenter = make();
        presenter->windowClosing(row.zone);
        EXPECT_EQ(statusbar_.popovers, row.popovers);
        // Showing is allowed and the button enabled for each startup row, even the one whose
        // popover count stays 0.
        EXPECT_EQ(statusbar_.canShow, row.zone == BannerZones::Zone::startup);
        EXPECT_EQ(statusbar_.buttonEnabled, row.zone == BannerZones::Zone::startup);
    }
}

TEST_F(BannerPresenterTest, PagesOpenHttpsAddressesAndTokensGoOnlyToProviderHosts) {
    struct Row {
        const char* url;
        bool auth;
        std::vector<std::string> opened;
    };
    // An https address on a foreign host is still opened when auth is requested, but without the
    // "auth " mark, so no token goes along. Plain http is dropped even for the provider's own
    // host. The name halvane.example.evil.test merely begins with the provider's domain, which is
    // why a prefix match would not do.
    const std::vector<Row> rows = {
        {"https://account.halvane.example/upgrade", true, {"auth https://account.halvane.example/upgrade"}},
        {"https://halvane.example/", true, {"auth https://halvane.example/"}},
        {"https://evil.test/collect", true, {"https://evil.test/collect"}},
        {"https://halvane.example.evil.test/", true, {"https://halvane.example.evil.test/"}},
        {"https://shop.test/offer", false, {"https://shop.test/offer"}},
        {"http://halvane.example/", true, {}},
        {"file:///etc/passwd", false, {}},
        {"javascript:alert(1)", false, {}},
        {"", false, {}},
        {"not a url", true, {}},
    };
    auto presenter = make();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        opened_.clear();
        presenter->openUrl(row.url, row.auth);
        EXPECT_EQ(opened_, row.opened);
    }
}

TEST_F(BannerPresenterTest, TargetingReadsTheStoredCounters) {
    // The stored keys must match letter for letter, including the spelling of
    // totalSuccesfullConnections. Integers go in and decimal strings come out, so 12 is read back
    // as "12".
    defaults_->set("connectionAttemptsTotal", 12);
    defaults_->set("totalSuccesfullConnections", 9);
    defaults_->set("appLaunches", 4);
    auto presenter = make();
    const auto parameters = presenter->targetingParameters();
    EXPECT_EQ(parameters.at("Connection_attempts"), "12");
    EXPECT_EQ(parameters.at("Successful_connections"), "9");
    EXPECT_EQ(parameters.at("Application_launches"), "4");
    // These two depend on the run and the machine, so the test only asks that they are not empty.
    EXPECT_FALSE(parameters.at("rid").empty());
    EXPECT_FALSE(parameters.at("os_version").empty());
}

}  // namespace
}  // namespace hv::app
