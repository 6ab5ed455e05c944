// The Connection page over the real connection tester with a scripted network and API: what each run shows,
// what a passing run does, and that one run goes at a time.
#include <QTimer>

#include "connection/ConnectionCheckerTypes.h"
#include "platform/http/Reachability.h"
#include "ui/settings/CheckConnectionViewController.h"
#include "ui/settings/CheckPageRows.h"
#include "ui/settings/SettingsTestKit.h"

namespace hv::ui {
namespace {

using connection::ConnectionCheckerResult;

// The host asked about is ignored and the answer comes straight back, without a turn of the event
// loop. A run that fails here can be over before the click returns, so the table test looks for
// the hidden button only in rows with a reachable host.
class ScriptedReachability final : public Reachability {
  public:
    bool reachable = true;
    bool isReachable(std::string_view) const override { return reachable; }
};

// Answers on a later turn of the event loop, as the network would.
class ScriptedApi final : public connection::ConnectionCheckerApiDelegate {
  public:
    // The defaults describe a passing run: this body is the one captiveEndpoints() names as
    // expected. The hotel row changes the body only and leaves the status at 200, so a portal that
    // answers with 200 must still be told apart by its text.
    int captiveStatus = 200;
    std::string captiveBody = "Success";
    ConnectionCheckerResult apiResult = ConnectionCheckerResult::success;
    int apiChecks = 0;

    // The result is copied into the lambda when the check starts, so setting apiResult for a later
    // row cannot change an answer already queued. The counter goes up at the start of a check, not
    // at its answer.
    void checkApi(std::function<void(ConnectionCheckerResult)> completion) override {
        ++apiChecks;
        QTimer::singleShot(0, [completion, r = apiResult] { completion(r); });
    }
    // The list is empty in every test, so a pass never depends on candidate servers.
    void fetchCandidateServers(std::function<void(api::ServerList)> completion) override {
        QTimer::singleShot(0, [completion] { completion({}); });
    }
    void checkCaptivePortal(const std::string&, CaptiveCompletion completion) override {
        QTimer::singleShot(0, [completion, s = captiveStatus, b = captiveBody] { completion(s, b); });
    }
    std::optional<std::vector<api::ConnectionCheckEndpoint>> captiveEndpoints() const override {
        return std::vector<api::ConnectionCheckEndpoint>{{"http://captive.test/hotspot.html", "Success"}};
    }
};

class CheckConnectionTest : public test::SettingsPageTest {
  protected:
    // The fixture keeps its own handles to the scripted objects, so a test can change the script
    // after the page exists. The three callbacks write into one list, which makes their order
    // testable as well as their presence.
    CheckConnectionTest() {
        services_.reachability = reachability_;
        services_.checkerApi = api_;
        services_.disconnect = [this] { calls_.push_back("disconnect"); };
        services_.loginWithKeychainData = [this] { calls_.push_back("login"); };
        services_.clearConnectionIssue = [this] { calls_.push_back("clearIssue"); };
    }
    static QStringList rows(const CheckConnectionViewController& page) { return ui::test::shownRows(page); }
    static QColor colourOf(QLabel* label) { return label->palette().color(QPalette::WindowText); }

    std::shared_ptr<ScriptedReachability> reachability_ = std::make_shared<ScriptedReachability>();
    std::shared_ptr<ScriptedApi> api_ = std::make_shared<ScriptedApi>();
    std::vector<std::string> calls_;
};

TEST_F(CheckConnectionTest, EachRunShowsTheStepsUpToTheFirstFailure) {
    const QString reach = "Checking reachability...", internet = "Checking internet connection...",
                  apiRow = "Checking connection to Halvane API...";
    struct Row {
        const char* name;
        bool reachable;
        std::string captiveBody;
        ConnectionCheckerResult api;
        bool signedIn;
        QStringList shown;
        bool closingLine;
        std::vector<std::string> calls;
    };
    // Every run disconnects first, a failing one too. Only a passing run goes on: it clears the
    // connection issue, and before that it logs in if nobody is signed in, which is the difference
    // between the last two rows.
    const Row rows[] = {
        {"no reachability",
         false,
         "Success",
         ConnectionCheckerResult::success,
         false,
         {reach + "=FAILED"},
         false,
         {"disconnect"}},
        {"captive portal",
         true,
         "<html>Sign in to the hotel network</html>",
         ConnectionCheckerResult::success,
         false,
         {reach + "=PASSED", internet + "=FAILED"},
         false,
         {"disconnect"}},
        {"api unreachable",
         true,
         "Success",
         ConnectionCheckerResult::apiNotReachable,
         false,
         {reach + "=PASSED", internet + "=PASSED", apiRow + "=FAILED"},
         false,
         {"disconnect"}},
        {"api through a meta proxy, no servers, signed out",
         true,
         "Success",
         ConnectionCheckerResult::successWithMetaProxy,
         false,
         {reach + "=PASSED", internet + "=PASSED", apiRow + "=PASSED(Meta Proxy)"},
         true,
         {"disconnect", "login", "clearIssue"}},
        {"api passed, signed in",
         true,
         "Success",
         ConnectionCheckerResult::success,
         true,
         {reach + "=PASSED", internet + "=PASSED", apiRow + "=PASSED"},
         true,
         {"disconnect", "clearIssue"}},
    };
    // One page serves all rows, so each run starts from what the run before left on it.
    CheckConnectionViewController page(services_);
    page.show();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The script has to be in place before the click, since the click asks for reachability at
        // once.
        calls_.clear();
        reachability_->reachable = row.reachable;
        api_->captiveBody = row.captiveBody;
        api_->apiResult = row.api;
        signedIn_ = row.signedIn;
        page.runTestButton->click();
        // Reachability answers at once; later steps wait for the network.
        if (row.reachable) {
            EXPECT_TRUE(page.runTestButton->isHidden()) << "hidden while the run goes on";
        }
        // An assertion rather than an expectation: the checks below describe a finished run and
        // would mislead on one that is still going.
        ASSERT_TRUE(hv::test::processEventsUntil([&] { return !page.isRunning(); }, 5000));
        EXPECT_EQ(CheckConnectionTest::rows(page), row.shown);
        EXPECT_FALSE(page.runTestButton->isHidden());
        EXPECT_EQ(!page.resultLabel->isHidden(), row.closingLine);
        if (row.closingLine) {
            EXPECT_EQ(page.resultLabel->text(), "All tests passed. You're ready to go!");
        }
        EXPECT_EQ(calls_, row.calls);
        // Each later outcome that is shown replaces the one before, so this ends on the step that
        // decided the run. In the captive portal row the internet outcome is shown and the API one
        // is hidden, so the internet label is tested for red.
        QLabel* last = page.reachabilityResultLabel;
        for (QLabel* outcome : {page.internetResultLabel, page.apiResultLabel})
            if (!outcome->isHidden()) last = outcome;
        EXPECT_EQ(colourOf(last), row.closingLine ? QColor::fromRgbF(0.53f, 0.71f, 0.22f) : QColor(Qt::red))
            << "a failure in red, a pass in green";
    }
}

TEST_F(CheckConnectionTest, ASecondStartDuringARunIsIgnored) {
    CheckConnectionViewController page(services_);
    page.show();
    // No events are processed between the three starts, so the first run is still waiting for its
    // answers when the other two arrive. Both entry points, runTest() and startTestAction(), have
    // to refuse.
    page.runTest();
    page.runTest();
    page.startTestAction();
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return !page.isRunning(); }, 5000));
    EXPECT_EQ(api_->apiChecks, 1);
    // One set of calls for three starts; a refused start must not disconnect again either.
    EXPECT_EQ(calls_, (std::vector<std::string>{"disconnect", "login", "clearIssue"}));
    page.runTest();
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return !page.isRunning(); }, 5000));
    EXPECT_EQ(api_->apiChecks, 2) << "a finished run allows the next";
}

TEST_F(CheckConnectionTest, AppearanceResetsThePageWhileTheRunGoesOn) {
    CheckConnectionViewController page(services_);
    page.show();
    page.runTest();
    // Leaving and coming back while the answers are still queued must clear the display without
    // ending the run.
    page.hide();
    page.show();
    EXPECT_TRUE(rows(page).size() <= 1) << "reset on appearance";
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return !page.isRunning(); }, 5000));
    EXPECT_FALSE(page.portTitleLabel->isVisible());
    EXPECT_TRUE(page.apiResultLabel->isVisible()) << "steps that end later still show";
    EXPECT_FALSE(page.runTestButton->isHidden());
}

}  // namespace
}  // namespace hv::ui
