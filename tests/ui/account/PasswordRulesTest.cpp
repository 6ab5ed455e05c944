// Password scores and the two typing delegates of the sign-up form.
#include <gtest/gtest.h>

#include "AccountTestKit.h"
#include "ui/account/PasswordChecker.h"

namespace hv::ui::test {
namespace {

TEST(PasswordCheckerTest, ScoresByLengthLetterMixDigitsAndSpecialCharacters) {
    struct Case {
        const char* password;
        int score;
    };
    for (const auto& c : {
             Case{"", 0}, Case{"abcdef", 1},  // more than 5 characters
             Case{"abcdeF", 2},               // lower and upper together
             Case{"abcdeF1", 3},              // a digit
             Case{"abcdeF1-", 4},             // a special character
             Case{"abcdeF1-abcdef", 5},       // more than 12 characters
             Case{"ABCD1234", 2},             // upper without lower gives no letter point
             Case{"abcdef1 /", 2},            // a blank and a slash are not special
             Case{"abc.,", 1},                // full stop and comma are
             Case{"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                  1},  // six composed é: six characters, no ASCII letter
         }) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(PasswordChecker(QString::fromUtf8(c.password)).score(), c.score);
    }
}

TEST(PasswordCheckerTest, CountsWhatTheUserSeesNotCodeUnits) {
    const QString composed = QString::fromUtf8("Ab1\u00e9x");     // 5 characters
    const QString decomposed = QString::fromUtf8("Ab1e\u0301x");  // 5 characters, 6 code units
    EXPECT_EQ(characterCount(composed), 5);
    EXPECT_EQ(characterCount(decomposed), 5);
    // Five characters stay below the length point however they are encoded.
    EXPECT_EQ(PasswordChecker(composed).score(), PasswordChecker(decomposed).score());
    EXPECT_EQ(PasswordChecker(decomposed).score(), 2);
}

class PasswordDelegatesTest : public AccountScreenTest {
  protected:
    struct Parent : TextFieldDelegate {
        void controlTextDidChange(LoginUserInputField* field) override { seen.push_back(field); }
        std::vector<LoginUserInputField*> seen;
    };
    QWidget host_;
    LoginUserInputField* middle_ = new LoginUserInputField(&host_);
    LoginUserInputField* bottom_ = new LoginUserInputField(&host_);
    PasswordStrengthIndicator* indicator_ = new PasswordStrengthIndicator(&host_);
    QLabel* error_ = new QLabel(&host_);
    Parent parent_;
};

TEST_F(PasswordDelegatesTest, NewPasswordRulesWhileTypingThenTheScreen) {
    PasswordChangeDelegate delegate(indicator_, error_, bottom_, &parent_, *settings_);
    bottom_->setStringValue("Abcdef1");
    struct Case {
        const char* typed;
        const char* error;  // empty: the line is hidden
        int score;
    };
    for (const auto& c : {
             Case{"Abc1", "Password must be at least 6 characters long.", 2},
             Case{"abcdefg",
                  "Password strength must be fair or above. Please add some upper and lowercase "
                  "characters, numbers and special characters.",
                  1},
             Case{"Abcdef12", "Both passwords have to be the same.", 3},
             Case{"Abcdef1", "", 3},
         }) {
        SCOPED_TRACE(c.typed);
        middle_->setStringValue(QString::fromUtf8(c.typed));
        delegate.controlTextDidChange(middle_);
        EXPECT_EQ(error_->isVisibleTo(&host_), *c.error != 0);
        if (*c.error) {
            EXPECT_EQ(error_->text().toStdString(), c.error);
        }
        EXPECT_EQ(indicator_->strengthScore(), c.score);
        EXPECT_EQ(settings_->password2, c.typed);
        EXPECT_EQ(parent_.seen.back(), middle_);
    }
}

TEST_F(PasswordDelegatesTest, RepeatedPasswordIsComparedAsTyped) {
    ControlPasswordChangeDelegate delegate(error_, middle_, &parent_, *settings_);
    middle_->setStringValue("Abcdef1!");
    bottom_->setStringValue("Abcdef1! ");
    delegate.controlTextDidChange(bottom_);
    EXPECT_TRUE(error_->isVisibleTo(&host_));
    EXPECT_EQ(error_->text(), "Both passwords have to be the same.");
    EXPECT_EQ(settings_->password1, "Abcdef1! ");
    bottom_->setStringValue("Abcdef1!");
    delegate.controlTextDidChange(bottom_);
    EXPECT_FALSE(error_->isVisibleTo(&host_));
    EXPECT_EQ(parent_.seen.size(), 2u);
}

}  // namespace
}  // namespace hv::ui::test
