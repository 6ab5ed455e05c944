// The sign-in screen: form rules in both modes, error mapping, the rate-limit countdown, and the message and
// form that outlive the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "AccountTestKit.h"
#include "support/LogCapture.h"
#include "ui/account/LoginSignupViewController.h"
#include "ui/controls/Palette.h"

namespace hv::ui::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// These strings are compared with the entries of shakenViews(), so they have to match what the
// screen records for each shaken view, letter for letter.
const QString kUser = "Accessibility.Login.userNameField";
const QString kMiddle = "Accessibility.Login.passwordFieldMiddle";
const QString kBottom = "Accessibility.Login.passwordFieldBottom";
const QString kError = "Accessibility.Login.errorLabel";

// Screens are built over the base fixture's services_ and given its router_ as their container.
// Requests do not run: handler_ keeps each one with its completion, and the test calls that
// completion itself. So a test decides when a request ends and with what result, even after the
// screen has gone.
class LoginSignupTest : public AccountScreenTest {
  protected:
    // pendingErrorMessage is static and outlives both screen and fixture. It is cleared before and
    // after each test, because a message left over would show up on the first screen of whichever
    // test runs next.
    void SetUp() override { LoginSignupViewController::pendingErrorMessage.reset(); }
    void TearDown() override { LoginSignupViewController::pendingErrorMessage.reset(); }

    std::unique_ptr<LoginSignupViewController> makeScreen() {
        auto screen = std::make_unique<LoginSignupViewController>(services_);
        screen->mainContainer = &router_;
        // Many tests ask isVisible() of child widgets, which Qt answers with true only while the
        // window around them is shown.
        screen->show();
        return screen;
    }
    // Enters sign-up through setupSignupMode rather than modeToggleAction. The tests that compare
    // shaken views need a screen on which nothing has been shaken yet.
    std::unique_ptr<LoginSignupViewController> makeSignupScreen() {
        auto screen = makeScreen();
        screen->setupSignupMode(false);
        return screen;
    }
    // In sign-in mode the bottom field holds the password and the middle one stays empty. In
    // sign-up mode the middle field holds the new password and the bottom one its repetition. The
    // fields are set from top to bottom, so the sign-up form passes through unequal passwords on
    // the way.
    static void fill(LoginSignupViewController& screen, const char* user, const char* middle,
                     const char* bottom) {
        screen.userNameField()->setStringValue(QString::fromUtf8(user));
        screen.passwordFieldMiddle()->setStringValue(QString::fromUtf8(middle));
        screen.passwordFieldBottom()->setStringValue(QString::fromUtf8(bottom));
    }
    // Copies the entries recorded from index `from` on. `from` must not exceed the present size;
    // when it equals the size, the result is empty.
    static std::vector<QString> shakesSince(const LoginSignupViewController& screen, size_t from) {
        return {screen.shakenViews().begin() + from, screen.shakenViews().end()};
    }
};

TEST_F(LoginSignupTest, SignInNeedsSixCharactersInEachFieldAfterTrimming) {
    auto screen = makeScreen();
    ASSERT_EQ(screen->mode(), LoginSignupViewController::ViewMode::login);
    EXPECT_EQ(screen->titleLabel()->text(), "Login to continue");
    struct Case {
        const char* user;
        const char* password;
        bool enabled;
    };
    // The length is taken after trimming and in characters as the user sees them: "  abcde \n" and
    // " 12345 " both shrink to five and fail. Every element is spelled Case{...} because the loop
    // can deduce the type of a braced list only when its elements all have the same type.
    for (const auto& c : {
             Case{"abcde", "secret", false}, Case{"abcdef", "secret", true},
             Case{"  abcde \n", "secret", false}, Case{"abcdef", " 12345 ", false},
             Case{"abcd"
                  "e\u0301",
                  "secret", false},  // five characters in six code units
             Case{"abcde"
                  "e\u0301",
                  "secret", true},  // six characters
         }) {
        SCOPED_TRACE(c.user);
        fill(*screen, c.user, "", c.password);
        // Nothing is called between fill() and these checks: setting the values alone has to bring
        // the button up to date, and the button has to agree with the validity function.
        EXPECT_EQ(screen->isLoginFormValid(), c.enabled);
        EXPECT_EQ(screen->actionButton()->isEnabled(), c.enabled);
    }
}

TEST_F(LoginSignupTest, SignInSendsTrimmedValuesAndRefusesAnEmptyField) {
    auto screen = makeScreen();
    // Three blanks count as an empty user name once trimmed. The password is filled in, so one
    // missing value is enough to hold the request back.
    fill(*screen, "   ", "", "secret");
    screen->mainButtonAction();
    EXPECT_TRUE(handler_->logins.empty());
    EXPECT_EQ(screen->errorLabel()->text(), "Username and password are required fields.");
    // ElementsAre also fixes the order, bottom field before middle field. The middle field is on
    // the list although sign-in takes no value from it.
    EXPECT_THAT(screen->shakenViews(), ElementsAre(kUser, kBottom, kMiddle, kError));

    fill(*screen, "  alice01 ", "", " secret1\n");
    screen->mainButtonAction();
    ASSERT_EQ(handler_->logins.size(), 1u);
    EXPECT_EQ(handler_->logins[0].username, "alice01");
    EXPECT_EQ(handler_->logins[0].password, "secret1");
    EXPECT_FALSE(handler_->logins[0].resetDevices);
    // The trimmed values are written back into the fields as well, so the user sees exactly what
    // was sent.
    EXPECT_EQ(screen->userNameField()->stringValue(), "alice01");
    EXPECT_EQ(screen->passwordFieldBottom()->stringValue(), "secret1");
    // A single entry covers both attempts: the refused one never reported activity, and the second
    // is still running because its completion is not called here.
    EXPECT_THAT(handler_->activity, ElementsAre(true));
}

TEST_F(LoginSignupTest, SignUpRulesInOrderWithTheirMessagesAndShakes) {
    // Eight characters plus 24 make 32, the longest password that passes; one more gives 33, the
    // shortest that is too long.
    const std::string strong32 = "Abcdefg1" + std::string(24, 'x');
    const std::string long33 = strong32 + "y";
    struct Case {
        const char* name;
        std::string email, password, repeat;
        const char* message;  // nullptr: the form passes
        std::vector<QString> shakes;
    };
    const std::vector<QString> passwordShakes{kBottom, kMiddle, kError};
    for (const auto& c : std::vector<Case>{
             {"no address", "", "Abcdefg1", "Abcdefg1", "Please enter an e-mail address.", {kUser, kError}},
             {"one letter after the dot",
              "ann@host.c",
              "Abcdefg1",
              "Abcdefg1",
              "Please enter an e-mail address.",
              {kUser, kError}},
             {"7 characters", "junk ann@host.cd", "Abcde1!", "Abcde1!",
              "Password must be at least 8 characters long.", passwordShakes},
             {"33 characters", "ann@host.cd", long33, long33,
              "Password must be less then 32 characters long.", passwordShakes},
             {"weak", "ann@host.cd", "abcdefgh", "abcdefgh",
              "Password strength must be fair or above. Please add some upper and lowercase characters, "
              "numbers "
              "and special characters.",
              passwordShakes},
             {"different", "ann@host.cd", "Abcdefg1", "Abcdefg2", "Both passwords have to be the same.",
              passwordShakes},
             {"32 characters", "ann@host.cd", strong32, strong32, nullptr, {}},
             {"equal after trimming", "ann@host.cd", " Abcdefg1", "Abcdefg1 ", nullptr, {}},
         }) {
        SCOPED_TRACE(c.name);
        // A new screen for each case, so that shakes and messages of the case before cannot be
        // counted again.
        auto screen = makeSignupScreen();
        fill(*screen, c.email.c_str(), c.password.c_str(), c.repeat.c_str());
        const size_t before = screen->shakenViews().size();
        EXPECT_TRUE(screen->shakenViews().empty()) << "typing never shakes";
        // The same call gives the verdict, sets the button and, on failure, writes the message and
        // shakes the views; the checks below read those effects.
        EXPECT_EQ(screen->checkSignupForm(true), c.message == nullptr);
        EXPECT_EQ(screen->actionButton()->isEnabled(), c.message == nullptr);
        if (c.message) {
            EXPECT_EQ(screen->errorLabel()->text().toStdString(), c.message);
        }
        // For the two passing cases the expected list is empty, so a successful check must not
        // shake anything.
        EXPECT_THAT(shakesSince(*screen, before), ElementsAreArray(c.shakes));
    }
}

TEST_F(LoginSignupTest, SwitchingToSignUpWithAnEmptyFormAsksForTheAddressAtOnce) {
    auto screen = makeScreen();
    // Stands for a user name remembered from the sign-in form; changing the mode has to drop it,
    // or it would come back as the address of a new account.
    settings_->username = "kept";
    screen->modeToggleAction();
    EXPECT_EQ(screen->mode(), LoginSignupViewController::ViewMode::signup);
    EXPECT_FALSE(settings_->username.has_value());
    EXPECT_EQ(screen->errorLabel()->text(), "Please enter an e-mail address.");
    EXPECT_TRUE(screen->errorLabel()->isVisible());
    EXPECT_EQ(screen->actionButton()->titleString(), "Sign up");
    // The middle field shows when the 0.5 s slide has ended.
    EXPECT_TRUE(
        hv::test::processEventsUntil([&] { return screen->passwordFieldMiddle()->isVisible(); }, 2000));
    // The bottom field ends up one field height plus a gap of 4 below its place in sign-in mode,
    // which makes room for the middle field.
    EXPECT_DOUBLE_EQ(screen->passwordBottomFieldTopConstraint(), screen->passwordFieldMiddle()->height() + 4);
    screen->modeToggleAction();
    // Checked without waiting: the message goes as soon as the mode changes, not when the slide
    // ends.
    EXPECT_FALSE(screen->errorLabel()->isVisible());
    EXPECT_TRUE(
        hv::test::processEventsUntil([&] { return screen->forgotPasswordButton()->isVisible(); }, 2000));
    // Must follow the wait above. The button for a forgotten password returns at the end of the
    // slide, and only then is the state of the middle field final.
    EXPECT_FALSE(screen->passwordFieldMiddle()->isVisible());
}

TEST_F(LoginSignupTest, SignInFailuresMapToTheirReactions) {
    using RE = api::ResponseError;
    struct Case {
        const char* name;
        api::ApiError error;
        const char* message;  // nullptr: no message
        bool devicesScreen;
        bool shaken;
    };
    // Two different errors, forbidden and maximum activations, lead to the devices screen and show
    // no message. Only "not found" shakes the form, since there the typed data is at fault; the
    // last two cases share a general message and leave the fields alone.
    for (const auto& c : std::vector<Case>{
             {"forbidden", RE::forbidden(), nullptr, true, false},
             {"maximum activations", RE::maximumActivationsReached(), nullptr, true, false},
             {"not found", RE::notFound(), "Incorrect login data. Please check your username/password.",
              false, true},
             {"bad request", RE::badRequest(), "Error during login. Please try again later.", false, false},
             {"not decodable", api::DecodingError{}, "Error during login. Please try again later.", false,
              false},
         }) {
        SCOPED_TRACE(c.name);
        hv::test::LogCapture capture;
        // Set before the sign-in starts, so the password is covered from the first log line on.
        // The capture is declared ahead of the screen and therefore outlives it, which takes in
        // the screen's destruction too.
        capture.forbid("s3cret-Pass");
        // The fixture is built once for the whole loop, so the recorders are emptied by hand for
        // each case. router_ is assigned in place and keeps its address, which is what the screens
        // hold as mainContainer.
        router_ = RecordingRouter();
        handler_->logins.clear();
        handler_->activity.clear();
        auto screen = makeScreen();
        // Turns true only if the caller's callback is run and is given a failed result; a callback
        // that is never reached leaves it false.
        bool completed = false;
        // Calls performLogin directly with its own values, so the empty form and its rules play no
        // part.
        screen->performLogin("ann.user", "s3cret-Pass", false,
                             [&](const api::Result<api::User>& r) { completed = !r.ok(); });
        ASSERT_EQ(handler_->logins.size(), 1u);
        handler_->logins[0].completion(c.error);
        EXPECT_TRUE(completed);
        // Activity is reported as true at the start and false at the end, for errors as well.
        // Without the second entry the router would go on showing a sign-in in progress.
        EXPECT_THAT(handler_->activity, ElementsAre(true, false));
        EXPECT_EQ(router_.maximumDevices.has_value(), c.devicesScreen);
        if (c.devicesScreen) {
            // The devices screen gets the credentials of the failed attempt, so that a sign-in can
            // be tried again from there without typing them anew.
            EXPECT_EQ(router_.maximumDevices->first, "ann.user");
            EXPECT_EQ(router_.maximumDevices->second, "s3cret-Pass");
        }
        EXPECT_EQ(screen->errorLabel()->isVisible(), c.message != nullptr);
        if (c.message) {
            EXPECT_EQ(screen->errorLabel()->text().toStdString(), c.message);
        }
        EXPECT_EQ(!screen->shakenViews().empty(), c.shaken);
        // TearDown runs only after the last case. Without this the next case's screen would start
        // with the message of this one, and the cases that expect none would fail.
        LoginSignupViewController::pendingErrorMessage.reset();
    }
}

TEST_F(LoginSignupTest, SuccessHandsTheUserToTheRouterAndForgetsTheForm) {
    auto screen = makeScreen();
    // Values as a half-filled sign-up form would leave them: password1 belongs to the bottom field
    // and password2 to the middle one.
    settings_->password1 = "x";
    settings_->password2 = "y";
    screen->performLogin("ann.user", "secret1", true);
    ASSERT_EQ(handler_->logins.size(), 1u);
    EXPECT_TRUE(handler_->logins[0].resetDevices);
    api::User user;
    user.username = "ann.user";
    handler_->logins[0].completion(user);
    // The list is compared as a whole, so a successful sign-in makes exactly one call to the
    // router.
    EXPECT_THAT(router_.calls, ElementsAre("showViewFor"));
    EXPECT_EQ(router_.shownUser, "ann.user");
    // The expression is true if any of the three still holds a value, so the check demands that
    // all are empty.
    EXPECT_FALSE(settings_->username || settings_->password1 || settings_->password2);
}

TEST_F(LoginSignupTest, RateLimitedSignInCountsDownAndEnablesTheButtonWhenOver) {
    auto screen = makeScreen();
    fill(*screen, "ann.user", "", "secret1");
    // The form is valid beforehand, so the disabled button further down can only be due to the
    // rate limit.
    ASSERT_TRUE(screen->actionButton()->isEnabled());
    // Has to be set before the error is delivered, because the countdown starts from it. With a
    // limit of 61 the first text reads 60, and the tick one second later brings it to 59.
    api_->setRateLimit(api::Endpoint::oauthAccessToken, 61);
    screen->performLogin("ann.user", "secret1", false);
    handler_->logins[0].completion(api::ResponseError::rateLimited());
    EXPECT_TRUE(screen->countdownTimer().isActive());
    EXPECT_EQ(screen->countdownTimer().interval(), 1000);
    EXPECT_FALSE(screen->actionButton()->isEnabled());
    EXPECT_EQ(screen->subTitleLabel()->text(),
              QString::fromUtf8("You’ve tried logging in too many times.\nPlease try again in 60 seconds"));
    EXPECT_EQ(screen->subTitleLabel()->palette().color(QPalette::WindowText), Colors::errorText());
    // The blanks around 59 match the number on its own. The timer ticks every second, so 2500 ms
    // leave room for a late tick.
    EXPECT_TRUE(
        hv::test::processEventsUntil([&] { return screen->subTitleLabel()->text().contains(" 59 "); }, 2500));

    // A limit about to end: the tick after it gives the button and the sub-title back.
    api_->setRateLimit(api::Endpoint::oauthAccessToken, 1);
    // Called while the first countdown is still running: the shorter limit has to take its place,
    // otherwise the wait below would run out.
    screen->showRateLimitCountdown();
    EXPECT_FALSE(screen->actionButton()->isEnabled());
    EXPECT_TRUE(hv::test::processEventsUntil([&] { return !screen->countdownTimer().isActive(); }, 3000));
    // The form was left untouched and is still valid, so the end of the countdown alone is enough
    // to enable the button.
    EXPECT_TRUE(screen->actionButton()->isEnabled());
    EXPECT_TRUE(screen->subTitleLabel()->text().startsWith("Log in with the Halvane username"));
}

TEST_F(LoginSignupTest, ErrorAndTypedFormSurviveTheRouterReplacingTheScreen) {
    auto first = makeSignupScreen();
    // The two passwords differ in the final "!", so a second screen that swapped the fields when
    // restoring them would be caught.
    fill(*first, "ann@host.cd", "Abcdefg1!", "Abcdefg1");
    first->setupLoginMode(false);
    first->userNameField()->setStringValue("ann.user");
    first->performLogin("ann.user", "secret1", false);
    // The router puts its activity screen up while the sign-in runs: this screen goes.
    first.reset();
    // Runs the completion after its screen was destroyed. It may not touch the screen any more,
    // but it still has to report idle and leave the message in the static pendingErrorMessage,
    // where the next screen finds it.
    handler_->logins[0].completion(api::ResponseError::notFound());
    EXPECT_THAT(handler_->activity, ElementsAre(true, false)) << "idle again, with the screen gone";

    // Nothing is passed from the first screen to this one; message and form can reach it only
    // through the static message and the shared settings.
    auto second = makeScreen();
    EXPECT_TRUE(second->errorLabel()->isVisible());
    EXPECT_EQ(second->errorLabel()->text(), "Incorrect login data. Please check your username/password.");
    EXPECT_EQ(second->userNameField()->stringValue(), "ann.user");
    // The bottom field is kept while it is the repeated password of the sign-up form.
    EXPECT_EQ(second->passwordFieldBottom()->stringValue(), "Abcdefg1");
    EXPECT_EQ(second->passwordFieldMiddle()->stringValue(), "Abcdefg1!");
    // "Abcdefg1!" earns one point each for length, mixed letters, digit and special character;
    // with nine characters it misses the fifth, which needs more than twelve. The indicator must
    // follow the restored text without any typing.
    EXPECT_EQ(second->passwordStrengthIndicator()->strengthScore(), 4);
}

TEST_F(LoginSignupTest, AccountCreationSignsInOrMapsItsFailure) {
    auto screen = makeSignupScreen();
    fill(*screen, "ann@host.cd", "Abcdefg1", "Abcdefg1");
    screen->mainButtonAction();
    ASSERT_EQ(handler_->signups.size(), 1u);
    EXPECT_EQ(handler_->signups[0].email, "ann@host.cd");
    handler_->signups[0].completion(api::ResponseError::forbidden());
    // Here "forbidden" means that the name is taken, while the same error during sign-in opens the
    // devices screen. The two mappings have to stay apart.
    EXPECT_EQ(screen->errorLabel()->text(), "The username already exists.");
    EXPECT_THAT(screen->shakenViews(), ElementsAre(kUser, kError));
    EXPECT_TRUE(handler_->logins.empty());

    // The form is unchanged after a failure and can be sent again at once; each press adds a new
    // entry to signups.
    screen->mainButtonAction();
    handler_->signups[1].completion(api::ResponseError::unknownError());
    EXPECT_EQ(screen->errorLabel()->text(), "Error during signup. Please try again later.");

    screen->mainButtonAction();
    // std::monostate is the success value of a request that returns no data. The sign-in that
    // follows starts from this completion, with the address as user name and no further press.
    handler_->signups[2].completion(std::monostate{});
    ASSERT_EQ(handler_->logins.size(), 1u);
    EXPECT_EQ(handler_->logins[0].username, "ann@host.cd");
    EXPECT_EQ(handler_->logins[0].password, "Abcdefg1");
    EXPECT_FALSE(handler_->logins[0].resetDevices);
}

TEST_F(LoginSignupTest, ForgottenPasswordOpensTheRecoveryPage) {
    auto screen = makeScreen();
    // A real mouse click instead of a call to the action, so the connection between button and
    // action is tested too.
    QTest::mouseClick(screen->forgotPasswordButton(), Qt::LeftButton);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].first, ApiPage::recoverByEmail);
    EXPECT_FALSE(opened_[0].second);
}

// At the popover's width the form sits in the middle, as wide as the fields.
TEST_F(LoginSignupTest, TheFormIsCentredAtThePopoversWidth) {
    auto screen = makeScreen();
    screen->resize(340, 560);
    screen->show();
    // Lets the pending layout run; before that the geometry may still belong to the old size.
    QApplication::processEvents();
    const QRect form = screen->loginDataView()->geometry();
    // QRect::right() is left() + width() - 1, hence the extra 1. A form 300 wide at 20 in a screen
    // of 340 ends at 319, and 340 - 1 - 319 gives 20 again.
    EXPECT_EQ(form.left(), screen->width() - 1 - form.right());
    // Equal margins alone are not enough: a form 360 wide would also be centred, at -10 on both
    // sides, with its edges cut off.
    EXPECT_GE(form.left(), 0);
}

}  // namespace
}  // namespace hv::ui::test
