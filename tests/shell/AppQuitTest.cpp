// The quit gate: the question with a connected tunnel, the analytics flush, and its cap; the quit nobody is
// asked about (SIGTERM, Ctrl-C) and its cap.
#include "analytics/BaseClientEvent.h"
#include "shell/AppFixture.h"
#include "support/LogCapture.h"

namespace hv::app::test {
namespace {

// Starts each test with consent given and one event queued, so uploads() tells whether a quit
// flushed: 1 after a flush, 0 without one. Consent is stored before launch().
class AppQuitTest : public AppFixture {
  protected:
    void SetUp() override {
        defaults_->set("trackingConsentStepFinished", true);
        defaults_->set("trackingConsent", true);
        launch();
        analytics::BaseClientEvent event;
        event.event = "Quit test";
        tracker_->event()->submit(event, nullptr);
        // Forgets uploads made while launching, so the counts in the tests start from zero.
        collector_.clearRequests();
    }
    size_t uploads() const { return collector_.requests().size(); }
};

TEST_F(AppQuitTest, DisconnectedFlushesThenQuits) {
    app_->applicationShouldTerminate();
    ASSERT_TRUE(runUntil([&] { return !terminateAnswers_.empty(); }));
    EXPECT_EQ(terminateAnswers_, std::vector<bool>{true});
    EXPECT_EQ(quitAlert_->shown, 0);
    ASSERT_EQ(uploads(), 1u);  // the queued event left before the answer
    EXPECT_NE(collector_.requests()[0].body.find("data="), std::string::npos);
}

TEST_F(AppQuitTest, ConnectedAndCancelledStaysUpAndFlushesNothing) {
    connection_->connected = true;
    quitAlert_->response = QuitAlertPresenter::cancel;
    app_->applicationShouldTerminate();
    // Waits the full 200 ms, giving a wrongly started disconnect or flush time to show up.
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(terminateAnswers_, std::vector<bool>{false});
    EXPECT_EQ(connection_->disconnects, 0);
    EXPECT_TRUE(connection_->connected);
    EXPECT_EQ(uploads(), 0u);
    // The next quit asks again.
    app_->applicationShouldTerminate();
    EXPECT_EQ(quitAlert_->shown, 2);
}

TEST_F(AppQuitTest, ConnectedDisconnectAndQuitStopsFlushesAndQuits) {
    // The alert keeps its preset response here, which lets the quit go ahead, unlike the cancel
    // set in the test before.
    connection_->connected = true;
    app_->applicationShouldTerminate();
    ASSERT_TRUE(runUntil([&] { return !terminateAnswers_.empty(); }));
    EXPECT_EQ(notifications_->removed, 1);
    EXPECT_EQ(connection_->disconnects, 1);
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(terminateAnswers_, std::vector<bool>{true});
}

TEST_F(AppQuitTest, ABlackHoledCollectorDoesNotHoldTheQuitPastTheCap) {
    // The collector accepts the upload but holds its reply for 60 s, so the flush cannot finish by
    // itself within the test.
    collector_.setDefault([](const hv::test::RecordedRequest&) { return Reply{200, {}, "1", 60s}; });
    app_->applicationShouldTerminate();
    // The upload has to be under way before the clock moves; the two steps below then pin the cap
    // to the millisecond, with no answer 1 ms early and one exactly on time.
    ASSERT_TRUE(collector_.waitForRequests(1, 5s));
    loop_.advance(AppDelegate::defaultQuitFlushCap - 1ms);
    EXPECT_TRUE(terminateAnswers_.empty());
    loop_.advance(1ms);
    EXPECT_EQ(terminateAnswers_, std::vector<bool>{true});
    // What did not leave is still stored for the next run (the queue writes its list within a second).
    ASSERT_TRUE(runUntil([&] { return defaults_->object("EventTrackingQueue").has_value(); }, 3s));
    const auto stored = defaults_->object("EventTrackingQueue");
    ASSERT_TRUE(stored && stored->is_array());
    EXPECT_EQ(stored->size(), 1u);
}

// SIGTERM or Ctrl-C: nobody to ask. Connected or not, and over a question already open, the quit disconnects
// first, asks nothing and answers once; the user's later answer to the open question changes nothing.
TEST_F(AppQuitTest, AQuitNobodyIsAskedAboutDisconnectsAndQuitsWithoutAQuestion) {
    struct Case {
        const char* name;
        bool connected;
        bool questionOpen;
        int disconnects;
    };
    for (const auto& c : {Case{"disconnected", false, false, 0}, Case{"connected", true, false, 1},
                          Case{"over an open question", true, true, 1}}) {
        SCOPED_TRACE(c.name);
        terminateAnswers_.clear();
        // Fresh fakes for each case keep the counts separate. They are replaced before the
        // delegate is built because environment() hands over the ones current at that moment.
        connection_ = std::make_shared<FakeConnection>();
        connection_->connected = c.connected;
        quitAlert_ = std::make_shared<FakeQuitAlert>();
        // The alert stores the answer callback in `open` and does not reply, so a case can leave
        // the question unanswered and answer it after the quit.
        quitAlert_->holdOpen = true;
        app_ = std::make_unique<AppDelegate>(environment());
        if (c.questionOpen) {
            app_->applicationShouldTerminate();
            ASSERT_EQ(quitAlert_->open.size(), 1u);
        }
        app_->applicationMustTerminate();
        // A repeated signal: it must add neither a second disconnect nor a second answer.
        app_->applicationMustTerminate();
        ASSERT_TRUE(runUntil([&] { return !terminateAnswers_.empty(); }));
        EXPECT_EQ(quitAlert_->shown, c.questionOpen ? 1 : 0);
        EXPECT_EQ(connection_->disconnects, c.disconnects);
        EXPECT_FALSE(connection_->connected);
        // The late cancel. Only the third case has a callback here; in the other two the list is
        // empty. The ordinary quit that follows must not add an answer either.
        for (auto& answer : quitAlert_->open) answer(QuitAlertPresenter::cancel);
        app_->applicationShouldTerminate();
        runUntil([] { return false; }, 100ms);
        EXPECT_EQ(terminateAnswers_, std::vector<bool>{true});
        EXPECT_EQ(connection_->disconnects, c.disconnects);
    }
}

TEST_F(AppQuitTest, ADisconnectThatNeverEndsDoesNotHoldAnUnaskedQuitPastItsCap) {
    connection_->connected = true;
    // The fake counts the disconnect but keeps its completion callback in `held`, so only the cap
    // can end this quit.
    connection_->holdDisconnects = true;
    app_->applicationMustTerminate();
    EXPECT_EQ(connection_->disconnects, 1);
    loop_.advance(AppDelegate::defaultUnaskedQuitCap - 1ms);
    EXPECT_TRUE(terminateAnswers_.empty());
    loop_.advance(1ms);
    EXPECT_EQ(terminateAnswers_, std::vector<bool>{true});
    // The disconnect ending late adds nothing.
    for (auto& done : connection_->held) done(std::nullopt);
    // Were the late completion to start a flush, this gives it its whole cap to end, and there
    // must still be one answer.
    loop_.advance(AppDelegate::defaultQuitFlushCap);
    EXPECT_EQ(terminateAnswers_, std::vector<bool>{true});
}

TEST_F(AppQuitTest, PushTokenIsLoggedAsLowerCaseHex) {
    hv::test::LogCapture capture;
    // 0x0a has to come out as "0a": each byte takes two digits, so the leading zero is kept.
    app_->didRegisterForRemoteNotifications({0x0a, 0xff});
    EXPECT_TRUE(capture.contains("Registered for push notifications: 0aff"));
}

TEST_F(AppFixture, MenuItemsOpenTheirPagesAndTheFeedbackWindow) {
    std::vector<ApiPage> pages;
    int feedbackShown = 0;
    // The callbacks are set in the environment before the delegate is built from it, so the
    // fixture's first delegate is replaced.
    auto env = environment();
    env.openPage = [&](ApiPage page) { pages.push_back(page); };
    env.showFeedbackWindow = [&] { ++feedbackShown; };
    app_ = std::make_unique<AppDelegate>(std::move(env));
    app_->showFaqAction();
    app_->showHelpAction();
    app_->showFeedbackDialog();
    EXPECT_EQ(pages, (std::vector<ApiPage>{ApiPage::faq, ApiPage::helpGuides}));
    EXPECT_EQ(feedbackShown, 1);
}

}  // namespace
}  // namespace hv::app::test
