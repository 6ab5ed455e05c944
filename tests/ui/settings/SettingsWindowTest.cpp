// The settings window's frame: which tabs it shows, selection by tab index, the connection-check request,
// closing at sign-out and the short float of the pages.
#include <QLabel>
#include <QShowEvent>
#include <QTest>

#include "ui/settings/GeneralSettingsViewController.h"
#include "ui/settings/SettingsTabViewController.h"
#include "ui/settings/SettingsTestKit.h"
#include "ui/statusbar/SettingsWindowController.h"

namespace hv::ui {
namespace {

using Tab = SettingsTabViewController;

// A Connection page that counts the checks it starts for the frame's requests.
class CountingCheckPage : public QLabel, public ConnectionCheckTab {
  public:
    explicit CountingCheckPage(QWidget* parent) : QLabel(QStringLiteral("check"), parent) {}
    // Taking the request also clears it, so a page that is shown without a new request counts
    // nothing. The null check covers the time before the fixture has set `frame`.
    void runRequestedCheck() override {
        if (frame && frame->takeRunConnectionCheckOnShow()) ++checks;
    }
    Tab* frame = nullptr;
    int checks = 0;

  protected:
    void showEvent(QShowEvent* event) override {
        QLabel::showEvent(event);
        // Spontaneous show events come from the window system, for example when a minimised window
        // is restored. They are not an appearance inside the program and must not use up a
        // request.
        if (!event->spontaneous()) runRequestedCheck();
    }
};

class SettingsWindowTest : public test::SettingsPageTest {
  protected:
    SettingsWindowTest() {
        // Must be set before the window is built, because the tab controller calls it while
        // creating its pages.
        services_.makeConnectionTab = [this](QWidget* parent) {
            return checkPage_ = new CountingCheckPage(parent);
        };
        window_ = std::make_unique<SettingsWindowController>(
            [this](QWidget* parent) { return new Tab(services_, parent); });
        tabs_ = static_cast<Tab*>(window_->contentViewController());
        // The page is created during the frame's own construction, so it can be told about the
        // frame only afterwards.
        checkPage_->frame = tabs_;
    }
    // What the status item does: show the window, then select.
    void open(int tab) {
        window_->show();
        tabs_->setActiveTab(tab);
    }
    QStringList titles() const {
        QStringList out;
        for (int i = 0; i < tabs_->tabView->count(); ++i) out << tabs_->tabView->tabText(i);
        return out;
    }
    // Compares by title because positions shift: Connection is the second tab when signed out and
    // the third when signed in.
    QString current() const { return tabs_->tabView->tabText(tabs_->tabView->currentIndex()); }

    CountingCheckPage* checkPage_ = nullptr;
    // Belongs to the derived fixture, so the window and its pages are destroyed before the
    // settings and notification centre in the base class. checkPage_ and tabs_ only point into it.
    std::unique_ptr<SettingsWindowController> window_;
    Tab* tabs_ = nullptr;
};

TEST_F(SettingsWindowTest, TabRowFollowsTheUserAndTheDebugAction) {
    struct Step {
        const char* what;
        std::function<void()> act;
        bool reopen;
        QStringList titles;
    };
    // The steps build on each other, so their order matters. A change of sign-in is expected in
    // the row after reopening, while the debug action must add its tab to the open window, hence
    // its `reopen` is false.
    const std::vector<Step> steps = {
        {"signed out", [] {}, true, {"General", "Connection"}},
        {"signed in, reopened", [this] { signedIn_ = true; }, true, {"General", "Account", "Connection"}},
        {"debug action while open",
         [this] { static_cast<GeneralSettingsViewController*>(tabs_->generalTab)->enableDebugAction(); },
         false,
         {"General", "Account", "Connection", "Debug"}},
        {"signed out, reopened: debug stays for the run",
         [this] { signedIn_ = false; },
         true,
         {"General", "Connection", "Debug"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        if (step.reopen) {
            // Hiding first makes the following show() a new appearance. On a window already on
            // view it would change nothing.
            window_->hide();
            open(Tab::general);
        }
        EXPECT_EQ(titles(), step.titles);
    }
    EXPECT_EQ(window_->windowTitle(), "Halvane VPN Settings");
}

TEST_F(SettingsWindowTest, TabIndexSelectsOnlyTabsOnView) {
    struct Row {
        int index;
        bool signedIn;
        QString expected;  // from General
    };
    // Each row starts from General, so an index that cannot be selected shows up as "General".
    // That covers Account while signed out, Debug before its action, and 7, which is no tab at
    // all.
    const Row rows[] = {
        {Tab::general, false, "General"},       {Tab::account, false, "General"},
        {Tab::account, true, "Account"},        {Tab::debug, true, "General"},
        {Tab::connection, false, "Connection"}, {7, true, "General"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        // Set before the window is reopened, since that is when the tab row takes up the sign-in
        // state.
        signedIn_ = row.signedIn;
        window_->hide();
        open(Tab::general);
        tabs_->setActiveTab(row.index);
        EXPECT_EQ(current(), row.expected);
    }
}

TEST_F(SettingsWindowTest, ConnectionTabStartsOneCheckPerRequest) {
    open(Tab::general);
    EXPECT_EQ(checkPage_->checks, 0);
    tabs_->setActiveTab(Tab::connection);
    EXPECT_EQ(checkPage_->checks, 1) << "the page that appears during the selection finds the request";
    // The page took the request when it appeared, so nothing is left over for a later show.
    EXPECT_FALSE(tabs_->runConnectionCheckOnShow);
    tabs_->setActiveTab(Tab::connection);
    EXPECT_EQ(checkPage_->checks, 2) << "a page already on view is asked directly";
    tabs_->setActiveTab(Tab::general);
    tabs_->setActiveTab(Tab::connection);
    EXPECT_EQ(checkPage_->checks, 3);

    // Opened on the tab while the window is closed: the check runs when the window shows it.
    window_->hide();
    // The page cannot appear while the window is hidden, so the count stays at 3 and the request
    // waits in the flag. show() then delivers the page's show event, which takes it and makes the
    // count 4.
    tabs_->setActiveTab(Tab::connection);
    EXPECT_EQ(checkPage_->checks, 3);
    EXPECT_TRUE(tabs_->runConnectionCheckOnShow);
    window_->show();
    EXPECT_EQ(checkPage_->checks, 4);
}

TEST_F(SettingsWindowTest, SignOutClosesTheOpenWindowOnly) {
    open(Tab::general);
    // No events are processed between the post and the check, so the window has to close within
    // post() itself.
    center_.post("UserDidLogout");
    EXPECT_FALSE(window_->isVisible());
    // Closed, nothing observes it any more; the next opening works as before.
    center_.post("UserDidLogout");
    open(Tab::connection);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(current(), "Connection");
}

TEST_F(SettingsWindowTest, PagesFloatTheWindowForASecondAfterEachAppearance) {
    signedIn_ = true;
    open(Tab::general);
    EXPECT_EQ(window_->level(), SettingsWindowController::floatingLevel);
    // Waits up to 3000 ms for a float of about one second, which leaves slack for a slow machine.
    ASSERT_TRUE(hv::test::processEventsUntil(
        [&] { return window_->level() == SettingsWindowController::normalLevel; }, 3000));
    tabs_->setActiveTab(Tab::account);
    EXPECT_EQ(window_->level(), SettingsWindowController::floatingLevel) << "the account page floats too";
    tabs_->setActiveTab(Tab::connection);
    // The float started by the Account page may still be on at this point, so the normal level is
    // waited for and not read at once.
    ASSERT_TRUE(hv::test::processEventsUntil(
        [&] { return window_->level() == SettingsWindowController::normalLevel; }, 3000));
    EXPECT_EQ(window_->level(), SettingsWindowController::normalLevel)
        << "the Connection page does not float";
}

}  // namespace
}  // namespace hv::ui
