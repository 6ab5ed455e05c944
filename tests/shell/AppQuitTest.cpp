// The quit gate: the question with a connected tunnel, the analytics flush, and its cap.
#include "analytics/BaseClientEvent.h"
#include "shell/AppFixture.h"
#include "support/LogCapture.h"

namespace hv::app::test {
namespace {

class AppQuitTest : public AppFixture {
  protected:
    void SetUp() override {
        defaults_->set("trackingConsentStepFinished", true);
        defaults_->set("trackingConsent", true);
        launch();
        analytics::BaseClientEvent event;
        event.event = "Quit test";
        tracker_->event()->submit(event, nullptr);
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
    connection_->connected = true;
    app_->applicationShouldTerminate();
    ASSERT_TRUE(runUntil([&] { return !terminateAnswers_.empty(); }));
    EXPECT_EQ(notifications_->removed, 1);
    EXPECT_EQ(connection_->disconnects, 1);
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(terminateAnswers_, std::vector<bool>{true});
}

TEST_F(AppQuitTest, ABlackHoledCollectorDoesNotHoldTheQuitPastTheCap) {
    collector_.setDefault([](const hv::test::RecordedRequest&) { return Reply{200, {}, "1", 60s}; });
    app_->applicationShouldTerminate();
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

TEST_F(AppQuitTest, PushTokenIsLoggedAsLowerCaseHex) {
    hv::test::LogCapture capture;
    app_->didRegisterForRemoteNotifications({0x0a, 0xff});
    EXPECT_TRUE(capture.contains("Registered for push notifications: 0aff"));
}

TEST_F(AppFixture, MenuItemsOpenTheirPagesAndTheFeedbackWindow) {
    std::vector<ApiPage> pages;
    int feedbackShown = 0;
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
