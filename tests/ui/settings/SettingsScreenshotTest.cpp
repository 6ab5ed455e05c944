// Every settings page on a real display, written to <build>/screenshots/settings-*.png for a person to look
// at: the window on each tab (the Connection page after a passing and after a failing run), the connection
// features page and the update window's three answers. Each check looks at what the picture shows where a
// control stands (something painted there, not only the background) and at the widget tree.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <map>

#include "analytics/Tracker.h"
#include "api/core/API.h"
#include "app/qt/UpdateResultWindow.h"
#include "foundation/HVConstants.h"
#include "platform/BundleInfo.h"
#include "platform/http/Reachability.h"
#include "support/qt/PixelProbe.h"
#include "support/qt/Screenshot.h"
#include "ui/account/AccountSettingsViewController.h"
#include "ui/settings/CheckConnectionViewController.h"
#include "ui/settings/DebugSettingsViewController.h"
#include "ui/settings/FeaturesSettingsViewController.h"
#include "ui/settings/GeneralSettingsViewController.h"
#include "ui/settings/PrivacySettingItem.h"
#include "ui/settings/SettingsTabViewController.h"
#include "ui/settings/SettingsTestKit.h"
#include "ui/statusbar/SettingsWindowController.h"

namespace hv::ui {
namespace {

using connection::ConnectionCheckerResult;

// Answers true for any host, so a connection check in these tests does not depend on the network
// of the machine that runs them.
class AlwaysReachable final : public Reachability {
  public:
    bool isReachable(std::string_view) const override { return true; }
};

// A service whose captive page and API answer as scripted, with one candidate server the probes cannot reach
// (a documentation address).
class ScreenshotCheckerApi final : public connection::ConnectionCheckerApiDelegate {
  public:
    // The body the fake captive page returns with status 200. The default equals the text expected
    // in captiveEndpoints(), so a run passes until a test replaces it.
    std::string captiveBody = "Success";
    void checkApi(std::function<void(ConnectionCheckerResult)> completion) override {
        // The zero timer delivers the answer on a later turn of the event loop, not inside the
        // call. The page is therefore still running when the call returns, and a test has to
        // process events to see it finish.
        QTimer::singleShot(0, [completion] { completion(ConnectionCheckerResult::success); });
    }
    void fetchCandidateServers(std::function<void(api::ServerList)> completion) override {
        QTimer::singleShot(0, [completion] { completion({}); });
    }
    void checkCaptivePortal(const std::string&, CaptiveCompletion completion) override {
        // The body is copied when the check is asked for, so a change to captiveBody affects the
        // next request and not one already under way.
        QTimer::singleShot(0, [completion, b = captiveBody] { completion(200, b); });
    }
    std::optional<std::vector<api::ConnectionCheckEndpoint>> captiveEndpoints() const override {
        return std::vector<api::ConnectionCheckEndpoint>{{"http://captive.test/hotspot.html", "Success"}};
    }
};

// Where a widget stands in a picture of `window`.
QRect placeIn(const QImage& shot, const QWidget& window, const QWidget& widget) {
    // Widgets are placed in logical points, but the picture's pixels are physical. At a ratio of
    // 2, a widget at (10, 20) of size 100 by 30 gives the rectangle (20, 40) of size 200 by 60.
    const double dpr = shot.devicePixelRatio();
    // mapTo() needs `window` to be an ancestor of `widget`, so pass the widget that was
    // photographed and something inside it.
    const QRect place(widget.mapTo(&window, QPoint(0, 0)), widget.size());
    return QRect(place.topLeft() * dpr, place.size() * dpr);
}

class SettingsScreenshotTest : public hv::test::XvfbTest {
  protected:
    void SetUp() override {
        XvfbTest::SetUp();
        // A skip in the base SetUp only returns from that function. Without this check the rest of
        // the set-up would go on without a display.
        if (IsSkipped()) return;
        test::qtMainQueue();
        // What the application's own bundle says, and a signed-in user for the Account tab.
        BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "com.halvanelabs.halvanemac", "1.5.3", "153"});
        api::User user;
        user.username = "ann.user";
        user.email = "ann@host.test";
        user.activatedDevices = 2;
        user.subscription.product.plan.maxDevices = 5;
        // The display name needs a value before the arrow on the next line may reach into it.
        user.subscription.product.displayName = api::ProductName{};
        user.subscription.product.displayName->defaultName = "Premium";
        // A fixed moment in seconds since 1970, so the subscription's end does not move with the
        // day of the run.
        user.subscription.ends = api::dateSince1970(1'800'000'000);
        api_.setCachedUser(api::API::CachedUser{user, {}});
        settings_ = std::make_unique<Settings>(defaults_, center_, Clock::system(), &test::qtMainQueue());
        settings_->setCurrentChannelConfiguration(HVConstants::liveEnvironment());
        api_.setVersion(api::ApiVersion::v1);
        // The services hold plain pointers into the fixture, so a page must not outlive it. The
        // settings pages and their window are locals of the test bodies and are gone before these
        // members.
        services_.settings = settings_.get();
        services_.center = &center_;
        // The autostart path lies in the temp directory, which keeps the login item away from the
        // real user's autostart entries.
        services_.loginItem = std::make_shared<LoginItem>("/usr/bin/halvane-vpn", dir_ / "autostart");
        // Signed in, because the tab row leaves Account out otherwise and EveryTabOfTheWindow
        // could not select it.
        services_.isSignedIn = [] { return true; };
        services_.customLeakProtection = [] { return std::optional<bool>(true); };
        services_.api = &api_;
        services_.tracker = tracker_;
        services_.reachability = std::make_shared<AlwaysReachable>();
        services_.checkerApi = checkerApi_;
        // A fixed text in place of the process log, so what the callback supplies is the same on
        // each run.
        services_.inMemoryLog = [] {
            return std::string(
                "2026-12-15 09:12:03.114 [INFO] Connection checker: all steps passed\n"
                "2026-12-15 09:11:58.020 [DEBUG] reachability success\n");
        };
        accountServices_.api = &api_;
        accountServices_.settings = settings_.get();
        accountServices_.center = &center_;
        services_.makeAccountTab = [this](QWidget* parent) {
            return new AccountSettingsViewController(accountServices_, parent);
        };
        services_.makeConnectionTab = [this](QWidget* parent) {
            // Keeps the page as well as returning it, so the test can watch isRunning() and press
            // its button. check_ is null until a window builds its tabs, and must not be used once
            // that window is gone.
            return check_ = new CheckConnectionViewController(services_, parent);
        };
        services_.makeDebugTab = [this](QWidget* parent) {
            return new DebugSettingsViewController(services_, parent);
        };
    }

    // The bundle override is static and would otherwise reach later tests in the same process.
    // This also runs after a skipped SetUp, where there is nothing to undo.
    void TearDown() override { BundleInfo::overrideMain(std::nullopt); }

    // Adds the "settings-" prefix to the file name, so "features" is saved as settings-features,
    // and prints the path for the person who wants to look. A null picture is recorded as a
    // failure but does not stop the caller, so a test that goes on to read pixels should assert on
    // the result itself.
    QImage shoot(QWidget& window, const QString& name) {
        const QImage shot = hv::test::screenshot(window, "settings-" + name, 400);
        EXPECT_FALSE(shot.isNull()) << name.toStdString();
        std::printf("screenshot: %s\n", qPrintable(hv::test::screenshotPath("settings-" + name)));
        return shot;
    }

    // Order matters here: the preferences file lies in dir_, and settings_ and tracker_ refer to
    // defaults_ and center_. Members are destroyed in reverse, so those that are referred to go
    // last.
    hv::test::TempDir dir_;
    UserDefaults defaults_{dir_ / "preferences.json"};
    NotificationCenter center_;
    std::unique_ptr<Settings> settings_;
    api::API api_;
    std::shared_ptr<analytics::Tracker> tracker_ =
        std::make_shared<analytics::Tracker>(analytics::KPITrackerStorage{&defaults_, nullptr, &center_});
    std::shared_ptr<ScreenshotCheckerApi> checkerApi_ = std::make_shared<ScreenshotCheckerApi>();
    AccountServices accountServices_;
    SettingsServices services_;
    CheckConnectionViewController* check_ = nullptr;
};

TEST_F(SettingsScreenshotTest, EveryTabOfTheWindow) {
    SettingsWindowController window(
        [this](QWidget* parent) { return new SettingsTabViewController(services_, parent); });
    // The cast holds because the factory above returns exactly this type.
    auto* tabs = static_cast<SettingsTabViewController*>(window.contentViewController());
    window.show();
    // The Debug tab joins the row only after this action. Without it, selecting that tab below
    // would leave the previous one on view.
    static_cast<GeneralSettingsViewController*>(tabs->generalTab)->enableDebugAction();
    // Each tab's page is what the window shows: where the page stands, the picture is the page's own drawing.
    struct Page {
        int tab;
        QWidget* page;
        const char* name;
    };
    for (const auto& [tab, page, name] :
         {Page{SettingsTabViewController::general, tabs->generalTab, "general"},
          Page{SettingsTabViewController::account, tabs->accountTab, "account"},
          Page{SettingsTabViewController::debug, tabs->debugTab, "debug"}}) {
        tabs->setActiveTab(tab);
        const QImage shot = shoot(window, name);
        const QPoint at = page->mapTo(&window, QPoint(0, 0)) * shot.devicePixelRatio();
        // grab() draws the page by itself, so another tab's page standing in that place would make
        // the two pictures differ. The limit of 0.02 leaves room for small differences in drawing.
        EXPECT_LT(hv::test::shareUnlike(shot, at, page->grab().toImage()), 0.02) << name;
    }

    // Opened on the Connection tab, as the connection-issue screen does: the run starts at once.
    tabs->setActiveTab(SettingsTabViewController::general);
    // The step through General makes this a real change of tab, so the Connection page appears
    // with a check requested.
    tabs->setActiveTab(SettingsTabViewController::connection);
    // This can be checked right after the selection because the scripted API answers only once
    // events are processed.
    ASSERT_TRUE(check_->isRunning());
    // Returns false if the run has not ended after 5000 ms, so a check that hangs fails here and
    // no picture is taken halfway through.
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return !check_->isRunning(); }, 5000));
    shoot(window, "connection-passed");
    // Has to be set before the click. The status stays 200, so it is the body, no longer
    // "Success", that makes the second run fail.
    checkerApi_->captiveBody = "<html>Sign in to Hotel WiFi</html>";
    check_->runTestButton->click();
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return !check_->isRunning(); }, 5000));
    shoot(window, "connection-failed");
}

// The leak-protection section taken off the General page (its experiment off), then a later check with the
// experiment on: the support links stand where the section was and nothing is drawn over them.
TEST_F(SettingsScreenshotTest, GeneralPageKeepsARemovedSectionOff) {
    // The callback captures this by reference, so the page gets the new answer from the same
    // callback once the flag is turned on below.
    bool flag = false;
    services_.customLeakProtection = [&] { return std::optional<bool>(flag); };
    GeneralSettingsViewController page(services_);
    page.resize(760, 520);
    flag = true;
    page.updateControls();
    const QImage shot = hv::test::screenshot(page, "settings-general-without-leak-protection", 400);
    ASSERT_FALSE(shot.isNull());
    EXPECT_FALSE(page.leakProtectionContainerView->isVisible());
    // Being invisible is not enough: a section that is still a child of the page could be shown
    // again by a later update. The parent is checked to prove it was taken out.
    EXPECT_NE(page.leakProtectionContainerView->parentWidget(), &page);
    // The support heading on screen is the heading alone: nothing of the section shows through it.
    QLabel* heading = page.supportTitleLabel;
    const QRect place(heading->mapTo(&page, QPoint(0, 0)) * shot.devicePixelRatio(),
                      heading->size() * shot.devicePixelRatio());
    // Brings the heading's own drawing to the screenshot's format, so that the colour values
    // compared below, alpha included, went through the same representation.
    const QImage alone = heading->grab().toImage().convertToFormat(shot.format());
    const QImage onScreen = shot.copy(place);
    // The loop reads both pictures at the same coordinates, so unequal sizes would make it read
    // outside one of them.
    ASSERT_EQ(alone.size(), onScreen.size());
    int differing = 0;
    for (int y = 0; y < alone.height(); ++y)
        for (int x = 0; x < alone.width(); ++x) differing += alone.pixel(x, y) != onScreen.pixel(x, y);
    // Allows less than one pixel in fifty to differ. For a heading of 200 by 20 pixels the limit
    // is 4000 / 50 = 80, so 79 differing pixels pass and 80 fail.
    EXPECT_LT(differing, alone.width() * alone.height() / 50)
        << "something is drawn over the support heading";
}

TEST_F(SettingsScreenshotTest, ConnectionFeaturesPage) {
    // Chosen before the page is built, since the row's button is expected to be enabled for this
    // protocol.
    settings_->setSelectedProtocol("wireguard");
    FeaturesSettingsViewController page(services_);
    page.resize(760, 480);
    const QImage shot = shoot(page, "features");
    ASSERT_FALSE(shot.isNull());
    ASSERT_EQ(page.tableView->rowCount(), 1);
    // Gives null when the cell holds another kind of widget, which the assertion turns into a
    // clean stop before the row is used.
    auto* row = qobject_cast<FeatureItemTableCellView*>(page.cellAt(0));
    ASSERT_NE(row, nullptr);
    // The expected title comes from the item class itself, so a change of wording there does not
    // break this test. Only the title of this temporary item is read.
    EXPECT_EQ(row->titleTextField->text(),
              PrivacySettingItem(PrivacySettingType::blockContent, false, true, {}, std::nullopt).title);
    ASSERT_NE(row->button, nullptr);
    EXPECT_TRUE(row->button->isVisible());
    EXPECT_TRUE(row->button->isEnabled()) << "WireGuard chosen: content blocking can be switched";
    // The list's type is spelled out because the pointers have different widget types and a bare
    // braced list could not be deduced. More than two colours are asked for, as a background with
    // one flat colour on it already makes two.
    for (QWidget* shown : std::initializer_list<QWidget*>{row->titleTextField, row->descriptionTextField,
                                                          row->button, page.navigatioBar->titleLabel()})
        EXPECT_GT(hv::test::coloursIn(shot, placeIn(shot, page, *shown)), 2)
            << shown->metaObject()->className();
}

TEST_F(SettingsScreenshotTest, UpdateWindowAnswers) {
    using Outcome = app::AppcastUpdater::Outcome;
    // The same item is passed for all three outcomes, but its version is expected in the text of
    // the first one only. The up-to-date text names the running version, 1.0.0.
    const app::UpdateItem item{"710", "7.1.0", "Version 7.1.0",
                               "https://download.halvane.example/halvane-vpn_7.1.0.deb"};
    const std::pair<Outcome, QString> answers[] = {{Outcome::updateAvailable, "available"},
                                                   {Outcome::upToDate, "uptodate"},
                                                   {Outcome::failed, "failed"}};
    // Keyed by the names in `answers`. A new outcome needs an entry here too, because at() throws
    // for a missing key.
    const std::map<QString, std::pair<QString, QString>> shown = {
        {"available", {"A new version of Halvane VPN is available!", "Halvane VPN 7.1.0 is now available"}},
        {"uptodate", {"You're up to date!", "Halvane VPN 1.0.0 is currently the newest version"}},
        {"failed", {"Update Error!", "An error occurred in retrieving update information"}},
    };
    for (const auto& [outcome, name] : answers) {
        SCOPED_TRACE(name.toStdString());
        auto* window = app::UpdateResultWindow::present(outcome, item, "1.0.0", {});
        const QImage shot = shoot(*window, "update-" + name);
        EXPECT_EQ(window->text(), shown.at(name).first);
        // Only the beginning is compared, so the rest of the informative text may change freely.
        EXPECT_TRUE(window->informativeText().startsWith(shown.at(name).second))
            << window->informativeText().toStdString();
        // Works in both directions: the button must exist when an update is available and must be
        // absent for the other two answers.
        EXPECT_EQ(window->downloadButton() != nullptr, outcome == Outcome::updateAvailable);
        // The texts and every button are painted where they stand.
        std::vector<QWidget*> painted;
        // Hidden labels and labels without text are left out, as they have no text on screen and
        // the colour check would fail for them without cause.
        for (auto* label : window->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty()) painted.push_back(label);
        for (auto* button : window->buttons()) painted.push_back(button);
        EXPECT_GE(painted.size(), 3u);
        for (QWidget* widget : painted)
            EXPECT_GT(hv::test::coloursIn(shot, placeIn(shot, *window, *widget)), 2)
                << widget->metaObject()->className();
        // Each window is closed and the pending events are handled before the next answer is
        // presented, so one round does not run into the next.
        window->close();
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace hv::ui
