// The consent screen: the statement, the two choices and what they store, the scroll buttons.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AccountTestKit.h"
#include "foundation/UserDefaultKeys.h"
#include "support/LogCapture.h"
#include "ui/account/PrivacyViewController.h"

namespace hv::ui::test {
namespace {

using ::testing::ElementsAre;

// Each screen gets the base fixture's router_, which records where it is sent, and the choices are
// read back from defaults_ rather than from the screen.
class PrivacyTest : public AccountScreenTest {
  protected:
    std::unique_ptr<PrivacyViewController> makeScreen() {
        auto screen = std::make_unique<PrivacyViewController>(services_);
        screen->mainContainer = &router_;
        screen->show();
        return screen;
    }
    // An empty optional equals neither true nor false, so comparing the result with a bool also
    // demands that a value is there.
    std::optional<bool> stored(const char* key) const { return defaults_.boolean(key); }
};

TEST_F(PrivacyTest, StatementNamesTheProductThreeTimesWithASinglePercentSign) {
    const QString text = PrivacyViewController::privacyMessage();
    EXPECT_EQ(text.count("Halvane VPN"), 3);
    // Catches the product name being put in front of a "VPN" that the text already has.
    EXPECT_FALSE(text.contains("VPN VPN"));
    // With an unresolved "100%%" this text would not be found, so the check shows that the percent
    // sign came through formatting once.
    EXPECT_TRUE(text.contains("That's 100% your business"));
    EXPECT_TRUE(text.startsWith("Thanks for choosing Halvane VPN and making it"));
    auto screen = makeScreen();
    EXPECT_EQ(screen->messageLabel()->toPlainText(), text);
    EXPECT_EQ(screen->agreeButton()->titleString(), "Agree & continue");
    EXPECT_EQ(screen->secondaryActionButton()->titleString(), "I want to opt-out");
}

TEST_F(PrivacyTest, EachChoiceFinishesTheStepAndTheRouterMovesOnLater) {
    struct Case {
        bool agree;
        bool consentBefore;
        bool eventSent;
    };
    for (const auto& c : {Case{true, false, false}, Case{false, false, false}, Case{false, true, true}}) {
        SCOPED_TRACE(std::string(c.agree ? "agree" : "opt out") +
                     (c.consentBefore ? ", consented before" : ""));
        // Each case starts without stored choices. The earlier consent is then set before the
        // screen is built, so that it is already in place when the choice is made.
        defaults_.removeAll();
        if (c.consentBefore) defaults_.set(SettingsKey::trackingConsent, true);
        router_ = RecordingRouter();
        hv::test::LogCapture capture;
        auto screen = makeScreen();
        if (c.agree)
            screen->agreeAction();
        else
            screen->disagreeAction();
        EXPECT_EQ(stored(SettingsKey::trackingConsentStepFinished), true);
        // Both choices write a value. In the third case the opt-out has to replace a stored true
        // with false, not just remove it.
        EXPECT_EQ(stored(SettingsKey::trackingConsent), c.agree);
        EXPECT_TRUE(router_.calls.empty()) << "the move happens on a later turn";
        // The screen stays in scope during the wait, since the move to the next view is still to
        // come when the action returns.
        EXPECT_TRUE(hv::test::processEventsUntil([&] { return !router_.calls.empty(); }, 1000));
        EXPECT_THAT(router_.calls, ElementsAre("updateView"));
        // An opt-out is reported only for a user who had allowed tracking before.
        EXPECT_EQ(capture.contains("InitialTrackingConsent"), c.eventSent);
    }
}

TEST_F(PrivacyTest, ScrollButtonsJumpAndHideAtTheEnds) {
    auto screen = makeScreen();
    // At a height of 300 the statement does not fit, so there is something to scroll.
    screen->resize(360, 300);
    QApplication::processEvents();
    screen->scrollBottomAction();
    // Read straight after the action with no wait in between: the jump and the buttons' new state
    // must both be done when the call returns.
    EXPECT_FALSE(screen->scrollBottomButton()->isVisible());
    EXPECT_TRUE(screen->scrollTopButton()->isVisible());
    screen->scrollTopAction();
    EXPECT_FALSE(screen->scrollTopButton()->isVisible());
    EXPECT_TRUE(screen->scrollBottomButton()->isVisible());
}

// A freshly shown screen offers only the ways the text can move: down when it is longer than the screen,
// none when it all fits.
TEST_F(PrivacyTest, ScrollButtonsShowOnlyWhereMoreTextIs) {
    struct Case {
        int height;
        bool up, down;
    };
    // A new screen starts at the top, so the upper button is hidden in both cases. At 1200 the
    // whole text fits and the lower one goes too.
    for (const Case c : {Case{300, false, true}, Case{1200, false, false}}) {
        SCOPED_TRACE(c.height);
        auto screen = makeScreen();
        screen->resize(360, c.height);
        QApplication::processEvents();
        EXPECT_EQ(screen->scrollTopButton()->isVisible(), c.up);
        EXPECT_EQ(screen->scrollBottomButton()->isVisible(), c.down);
    }
}

}  // namespace
}  // namespace hv::ui::test
