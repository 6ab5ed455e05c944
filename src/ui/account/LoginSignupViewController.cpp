/*
 * Shows the sign-in and sign-up form in one widget and carries out both requests. Each show
 * restores the saved input and rebuilds the current mode, which decides what is visible, who
 * receives text changes and which check enables the main button. A successful sign-up goes on into
 * performLogin(), and a successful sign-in hands the user to the router. Answers may arrive after
 * the screen is gone, so they reach it through a QPointer, and the static pendingErrorMessage
 * carries an error to the next screen. During a rate limit the subtitle becomes a countdown.
 */
#include "ui/account/LoginSignupViewController.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QShowEvent>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>
#include <cstdio>

#include "analytics/AppEvents.h"
#include "analytics/TrackingDefaults.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/Clock.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/controls/TextHelpers.h"

namespace hv::ui {

// Static, so it outlives a single screen: showError() and a sign-in that ends after its screen was
// deleted write it, PendingLoginError fills it from outside, showDataView() reads it at the next
// show, and hideError() clears it.
std::optional<QString> LoginSignupViewController::pendingErrorMessage;

namespace {

constexpr int kFieldHeight = 30;
constexpr int kFormWidth = 300;

QString subtitleLogin() {
    return LocalizedText::withProductName(
        "Login.logInSubitle",
        "Log in with the %@ username and password you received via email with your order confirmation, or "
        "create a new account.");
}

// Labels draw with WindowText, input widgets with Text; setting both lets one helper serve either
// kind.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// The identifier becomes the object name, and that is what shake() records for each view it moves,
// so renaming one changes those records too.
void setAccessibility(QWidget* view, const QString& identifier) {
    view->setObjectName(identifier);
    view->setAccessibleName({});
    view->setAccessibleDescription({});
    view->setToolTip({});
}

}  // namespace

// The two modes have their own wording, and both leave %@ in the text for
// rateLimitCountdownText(), which gets the seconds unrounded.
QString LoginSignupViewController::rateLimitMessage(ViewMode mode, double secondsLeft) {
    const QString format =
        mode == ViewMode::login
            ? L("LoginViewControllerLogin.ratelimitede",
                QString::fromUtf8("You’ve tried logging in too many times.\nPlease try again in %@ seconds"))
            : L("LoginViewControllerLogin.Create.ratelimitede",
                QString::fromUtf8("You’ve tried to sign up too many times.\nPlease try again in %@ seconds"));
    return rateLimitCountdownText(format, secondsLeft);
}

// Builds the widgets once and hides the sign-up parts; the texts wait for viewDidAppear().
// settings_ is taken from services_, so services_ has to be initialised first, which in C++ means
// declared first in the class. The children of loginDataView_ have no layout and get their places
// from layoutForm(), while the outer layout stacks title, subtitle, form and question row.
LoginSignupViewController::LoginSignupViewController(AccountServices services, QWidget* parent)
    : KeepOpenRequesterViewController(parent),
      services_(services.withDefaults()),
      settings_(services_.settingsOrShared()) {
    HV_LOG_VERBOSE("viewDidLoad()");
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Colors::windowBackground());
    setPalette(background);
    resize(360, 520);

    titleLabel_ = makeWrappedLabel(this, 18, Colors::primaryText(), QFont::Bold);
    subTitleLabel_ = makeWrappedLabel(this, 11, Colors::primaryText());
    subTitleSpacerView_ = new QWidget(this);
    subTitleSpacerView_->setFixedHeight(10);

    loginDataView_ = new QWidget(this);
    loginDataView_->setFixedSize(kFormWidth, 306);
    userNameField_ = new LoginUserInputField(loginDataView_, QSize(kFormWidth, kFieldHeight));
    passwordFieldMiddle_ = new LoginUserInputField(loginDataView_, QSize(kFormWidth, kFieldHeight));
    passwordFieldMiddle_->setSecure(true);
    passwordFieldBottom_ = new LoginUserInputField(loginDataView_, QSize(kFormWidth, kFieldHeight));
    passwordFieldBottom_->setSecure(true);
    passwordStrengthIndicator_ = new PasswordStrengthIndicator(loginDataView_);
    forgotPasswordButton_ = new HV8ClearButton(loginDataView_);
    agreementLabel_ = new QTextBrowser(loginDataView_);
    agreementLabel_->setReadOnly(true);
    agreementLabel_->setFrameShape(QFrame::NoFrame);
    agreementLabel_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    agreementLabel_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    agreementLabel_->viewport()->setAutoFillBackground(false);
    agreementLabel_->setStyleSheet(QStringLiteral("background: transparent;"));
    errorLabel_ = makeWrappedLabel(loginDataView_, 10, Colors::primaryText());
    errorLabel_->setVisible(false);
    actionButton_ = new HV8YellowButton(loginDataView_);

    auto* questionRow = new QWidget(this);
    auto* questionLayout = new QHBoxLayout(questionRow);
    questionLayout->setContentsMargins(0, 0, 0, 0);
    haveAccountQuestionLabel_ = makeWrappedLabel(questionRow, 11, Colors::primaryText());
    haveAccountQuestionLabel_->setWordWrap(false);
    haveAccountQuestionLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The question is never cut: the row gives it its full width first.
    haveAccountQuestionLabel_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    modeToggleButton_ = new HV8ClearButton(questionRow);
    modeToggleButton_->setMinimumWidth(80);
    questionLayout->addStretch();
    questionLayout->addWidget(haveAccountQuestionLabel_);
    questionLayout->addWidget(modeToggleButton_);
    questionLayout->addStretch();

    auto* layout = new QVBoxLayout(this);
    // The form is as wide as the popover less 20 on each side: wider margins push it off-centre.
    layout->setContentsMargins(20, 30, 20, 20);
    layout->setSpacing(8);
    layout->addWidget(titleLabel_);
    layout->addWidget(subTitleLabel_);
    layout->addWidget(subTitleSpacerView_);
    layout->addWidget(loginDataView_, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addWidget(questionRow);

    for (auto* field : {userNameField_, passwordFieldMiddle_, passwordFieldBottom_}) {
        connect(field, &LoginUserInputField::textDidChange, this,
                [this, field] { dispatchTextChange(field); });
    }
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { mainButtonAction(); });
    connect(modeToggleButton_, &QAbstractButton::clicked, this, [this] { modeToggleAction(); });
    connect(forgotPasswordButton_, &QAbstractButton::clicked, this, [this] { resetPasswordAction(); });
    // With openLinks on, the text browser would try to load the page into itself; off, it just
    // emits anchorClicked, and the handler passes the address to the desktop.
    agreementLabel_->setOpenLinks(false);
    connect(agreementLabel_, &QTextBrowser::anchorClicked, this,
            [](const QUrl& url) { QDesktopServices::openUrl(url); });

    countdownTimer_.setInterval(1000);
    // A coarse timer may fire early and show the same second twice.
    countdownTimer_.setTimerType(Qt::PreciseTimer);
    connect(&countdownTimer_, &QTimer::timeout, this, [this] { countdownTick(); });

    analytics::TrackingDefaults::shared().signupFailedAttempts = 0;
    loginSignupHandler_ = services_.loginHandler;
    // Values the router hands over before the screen shows are kept like typed ones.
    userNameDelegate_ = this;
    bottomDelegate_ = this;
    passwordFieldMiddle_->setVisible(false);
    passwordStrengthIndicator_->setVisible(false);
    agreementLabel_->setVisible(false);
    // This first pass gives the middle field its height of 30, which setupSignupMode() later reads
    // to work out how far the bottom field moves down.
    layoutForm();
}

LoginSignupViewController::~LoginSignupViewController() {
    countdownTimer_.stop();
}

void LoginSignupViewController::showEvent(QShowEvent* event) {
    KeepOpenRequesterViewController::showEvent(event);
    // Show events from the window system are skipped, since viewDidAppear() would reload the
    // fields and rebuild the mode while the user is in the middle of the form.
    if (!event->spontaneous()) viewDidAppear();
}

// The order matters: setupView() empties the toggle button's title and the mode setup fills it
// again, and the mode setup ends by checking the form, which needs the restored fields. mode_ is
// kept while the screen is hidden, so it comes back in the mode it was left in.
void LoginSignupViewController::viewDidAppear() {
    HV_LOG_VERBOSE("viewDidAppear()");
    showDataView();
    restoreFormFields();
    setupView();
    if (mode_ == ViewMode::signup)
        setupSignupMode(false);
    else
        setupLoginMode(false);
}

// Places the form's children by hand from mode_ and the constraint values, so it has to run again
// whenever one of them changes. Login with constraint 4: bottom field at 38, forgot button at 80,
// error text at 106, main button at 176. Sign-up with constraint 34: bottom field at 75, agreement
// at 117, error text at 167, main button at 237, ending at 273 within the 306 high form.
void LoginSignupViewController::layoutForm() {
    int y = 0;
    userNameField_->setGeometry(0, y, kFormWidth, kFieldHeight);
    const int middleTop = kFieldHeight + 8;
    passwordFieldMiddle_->setGeometry(0, middleTop, kFormWidth, kFieldHeight);
    passwordStrengthIndicator_->setGeometry(0, middleTop + kFieldHeight + 1, kFormWidth, 3);
    // The constraint is the bottom field's distance below the middle field's place: 4 alone, or below the
    // middle field (its height + 4) with room for the strength bar.
    const double extra = passwordBottomFieldTopConstraint_ - 4;
    // With constraint 34, extra is 30 and the second term is 30 * 8 / 34 = 7.06, so the field
    // moves from 38 to 75. The middle field ends at 68 and the strength bar at 72, which leaves a
    // gap of 3. With constraint 4, extra is 0 and the bottom field takes the middle field's place.
    const int bottomTop = middleTop + int(extra + extra * 8 / (kFieldHeight + 4));
    passwordFieldBottom_->setGeometry(0, bottomTop, kFormWidth, kFieldHeight);
    y = bottomTop + kFieldHeight;
    if (mode_ == ViewMode::login) {
        y += int(forgotPasswordTopConstraint_);
        forgotPasswordButton_->setGeometry(0, y, kFormWidth, 20);
        y += 20 + 6;
    } else {
        y += int(agreementViewTopConstraint_);
        agreementLabel_->setGeometry(0, y, kFormWidth, 48);
        y += 48 + 2;
    }
    // Room for the longest message (four lines).
    errorLabel_->setGeometry(0, y, kFormWidth, 66);
    y += 66 + 4;
    actionButton_->setGeometry(0, y, kFormWidth, 36);
}

void LoginSignupViewController::showDataView() {
    HV_LOG_VERBOSE("showDataView()");
    loginDataView_->setVisible(true);
    // The stored message is not used up by showing it: it comes back at each show until
    // hideError() or a successful sign-in clears it.
    if (pendingErrorMessage) {
        errorLabel_->setText(*pendingErrorMessage);
        errorLabel_->setVisible(true);
    } else {
        errorLabel_->setVisible(false);
        errorLabel_->setText({});
    }
}

// password1 belongs to the bottom field, the one password field of login mode, and password2 to
// the middle one. A value that is not saved gives an empty field. The strength bar is computed
// from the middle field's restored text, so it matches before the user types anything.
void LoginSignupViewController::restoreFormFields() {
    userNameField_->setStringValue(QString::fromStdString(settings_.username.value_or("")));
    passwordFieldBottom_->setStringValue(QString::fromStdString(settings_.password1.value_or("")));
    passwordFieldMiddle_->setStringValue(QString::fromStdString(settings_.password2.value_or("")));
    passwordStrengthIndicator_->setStrengthScore(
        PasswordChecker(passwordFieldMiddle_->stringValue()).score());
    passwordStrengthIndicator_->update();
    if (userNameField_->normalTextField()) userNameField_->normalTextField()->setFocus();
}

void LoginSignupViewController::setupView() {
    const std::map<QString, QString> links{
        {L("LoginViewControllerServiceTerms", "Terms of service",
           "ToS link text exactly as it appears in the 'Agreement text'. Will be displayed as a link."),
         QString::fromStdString(services_.linkUrl(ApiPage::terms))},
        {L("LoginViewControllerPrivacyPolicy", "Privacy policy",
           "Privacy policy link text exactly as it appears in the 'Agreement text'. Will be displayed as a "
           "link."),
         QString::fromStdString(services_.linkUrl(ApiPage::privacyPolicy))},
    };
    // A page without an address is left out of the links passed to setText(), so no link with an
    // empty target is asked for.
    std::map<QString, QString> usable;
    for (const auto& [text, url] : links)
        if (!url.isEmpty()) usable.emplace(text, url);
    setText(*agreementLabel_,
            LocalizedText::withProductName("LoginViewControllerTermsAgree",
                                           "I agree with the %@ VPN Terms of service and Privacy policy."),
            usable, 11, Colors::white());
    setAccessibility(userNameField_, "Accessibility.Login.userNameField");
    setAccessibility(passwordFieldMiddle_, "Accessibility.Login.passwordFieldMiddle");
    setAccessibility(passwordFieldBottom_, "Accessibility.Login.passwordFieldBottom");
    for (auto* field : {userNameField_, passwordFieldMiddle_, passwordFieldBottom_}) {
        field->setColor(Colors::primaryText());
        field->setHairLineColor(Colors::separator());
        field->setFocusColor(Colors::primaryText());
    }
    setAccessibility(actionButton_, "Accessibility.Login.actionButton");
    setAccessibility(errorLabel_, "Accessibility.Login.errorLabel");
    setTextColor(errorLabel_, Colors::errorText());
    forgotPasswordButton_->setTitle(L("LoginViewControllerForgotPassword", "I forgot my password"));
    modeToggleButton_->setTitle({});
}

// Slides the bottom field by moving the constraint from its present value, so a toggle in
// mid-slide goes on from there. From 4 to 34 the value is 19 after 250 of the 500 ms, extra is 15
// and the bottom field stands at 56. Stopping an earlier animation before its end does not emit
// finished, so its completion is not run. completion is called without a test and must hold a
// function.
void LoginSignupViewController::animateBottomConstraint(double to, std::function<void()> completion) {
    if (constraintAnimation_) constraintAnimation_->stop();
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(500);
    animation->setStartValue(passwordBottomFieldTopConstraint_);
    animation->setEndValue(to);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        passwordBottomFieldTopConstraint_ = value.toDouble();
        layoutForm();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, to, completion = std::move(completion)] {
        passwordBottomFieldTopConstraint_ = to;
        layoutForm();
        // Comes after the final layout, so widgets it reveals appear when the bottom field has
        // reached its end position.
        completion();
    });
    constraintAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Sets the texts, delegates and visibility of login mode, whichever mode was active before. The
// main button starts disabled; showRateLimitCountdown() at the end decides whether it may be
// enabled.
void LoginSignupViewController::setupLoginMode(bool animated) {
    titleLabel_->setText(L("LoginViewControllerLoginToContinue", "Login to continue"));
    subTitleLabel_->setText(subtitleLogin());
    subTitleSpacerView_->setVisible(true);
    haveAccountQuestionLabel_->setText(
        LocalizedText::withProductName("LoginViewControllerDontHaveAccountQuest", "Don't have an account?"));
    actionButton_->setEnabled(false);
    agreementLabel_->setVisible(false);
    forgotPasswordTopConstraint_ = 12;
    agreementViewTopConstraint_ = 12;
    userNameField_->setPlaceholderString(L("LoginViewControllerUsernamePlaceholder", "Username"));
    passwordFieldBottom_->setPlaceholderString(L("LoginViewControllerPasswordPlaceholder", "Password"));
    passwordFieldMiddle_->setVisible(false);
    middleDelegateOwned_.reset();
    passwordStrengthIndicator_->setVisible(false);
    // bottomDelegate_ does not own its target: after this reset it could point at a deleted
    // object, so it goes back to the screen at once.
    bottomDelegateOwned_.reset();
    bottomDelegate_ = this;
    userNameDelegate_ = this;
    if (animated) {
        animateBottomConstraint(4, [this] { forgotPasswordButton_->setVisible(true); });
    } else {
        passwordBottomFieldTopConstraint_ = 4;
        forgotPasswordButton_->setVisible(true);
    }
    modeToggleButton_->setTitle(L("LoginViewControllerModebuttonSignup", "Sign up"));
    actionButton_->setTitle(L("LoginViewControllerActionButtonLogin", "Login"));
    passwordFieldBottom_->setVisible(true);
    // layoutForm() and showRateLimitCountdown() both depend on mode_, so it must be set before
    // they are called.
    mode_ = ViewMode::login;
    passwordFieldMiddle_->setFocusPolicy(Qt::NoFocus);
    layoutForm();
    showRateLimitCountdown();
}

// The counterpart of setupLoginMode(): the same fields get new placeholders, the agreement takes
// the place of the forgot button, and the middle field and strength bar come in.
void LoginSignupViewController::setupSignupMode(bool animated) {
    titleLabel_->setText(L("LoginViewControllerCreateNewAccount", "Create a new account"));
    subTitleLabel_->setText({});
    subTitleSpacerView_->setVisible(false);
    haveAccountQuestionLabel_->setText(
        L("LoginViewControllerAlreadyHaveAccountQuestion", "Already have an account?"));
    actionButton_->setEnabled(false);
    agreementLabel_->setVisible(true);
    {
        // Alignment belongs to the text blocks already in the document, so this needs the text
        // that setupView() has put there. Merging changes the alignment and keeps the rest of each
        // block's format.
        QTextCursor cursor(agreementLabel_->document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        cursor.mergeBlockFormat(centred);
    }
    forgotPasswordTopConstraint_ = 12;
    agreementViewTopConstraint_ = 12;
    userNameField_->setPlaceholderString(L("LoginViewControllerEmailPlaceholder", "E-mail"));
    const QString middlePlaceholder = L("LoginViewControllerPasswordPlaceholder", "Password");
    if (passwordFieldMiddle_->placeholderString() != middlePlaceholder)
        passwordFieldMiddle_->setPlaceholderString(middlePlaceholder);
    const QString bottomPlaceholder = L("LoginViewControllerRetypePassword", "Retype password");
    if (passwordFieldBottom_->placeholderString() != bottomPlaceholder)
        passwordFieldBottom_->setPlaceholderString(bottomPlaceholder);
    // In sign-up the two password fields report to delegates of their own, so dispatchTextChange()
    // sends just the user name field straight to this screen.
    middleDelegateOwned_ = std::make_shared<PasswordChangeDelegate>(passwordStrengthIndicator_, errorLabel_,
                                                                    passwordFieldBottom_, this, settings_);
    bottomDelegateOwned_ =
        std::make_shared<ControlPasswordChangeDelegate>(errorLabel_, passwordFieldMiddle_, this, settings_);
    // Replacing the owned delegate lets go of the previous one, so the plain pointer has to follow
    // before the next text change is dispatched.
    bottomDelegate_ = bottomDelegateOwned_.get();
    userNameDelegate_ = this;
    // For a field height of 30 this is 34, the constraint value at which layoutForm() puts the
    // bottom field below the middle one and the strength bar.
    const double target = passwordFieldMiddle_->height() + 4;
    if (animated) {
        animateBottomConstraint(target, [this] {
            // The middle field and the bar appear once the slide has made room for them. If the
            // screen is back in login mode by then they stay hidden, because the bottom field
            // stands in the same place there.
            if (mode_ != ViewMode::signup) return;
            passwordStrengthIndicator_->setVisible(true);
            passwordFieldMiddle_->setVisible(true);
        });
    } else {
        passwordStrengthIndicator_->setVisible(true);
        passwordBottomFieldTopConstraint_ = target;
        passwordFieldMiddle_->setVisible(true);
    }
    modeToggleButton_->setTitle(L("LoginViewControllerModeButtonReturnLogin", "Return to login"));
    actionButton_->setTitle(L("LoginViewControllerActionSignUp", "Sign up"));
    passwordFieldBottom_->setVisible(true);
    forgotPasswordButton_->setVisible(false);
    mode_ = ViewMode::signup;
    passwordFieldMiddle_->setFocusPolicy(Qt::StrongFocus);
    layoutForm();
    showRateLimitCountdown();
}

// Sends a change to the delegate that the current mode has set for that field. The middle field
// has none in login mode, so its changes are dropped there.
void LoginSignupViewController::dispatchTextChange(LoginUserInputField* field) {
    if (field == userNameField_) {
        if (userNameDelegate_) userNameDelegate_->controlTextDidChange(field);
    } else if (field == passwordFieldBottom_) {
        if (bottomDelegate_) bottomDelegate_->controlTextDidChange(field);
    } else if (field == passwordFieldMiddle_) {
        if (middleDelegateOwned_) middleDelegateOwned_->controlTextDidChange(field);
    }
}

// The user name is saved as it changes, so a screen opened later can restore it; a password that
// arrives here is not saved. Either way the main button is judged anew.
void LoginSignupViewController::controlTextDidChange(LoginUserInputField* field) {
    if (field == userNameField_) settings_.username = field->stringValue().toStdString();
    actionButton_->setEnabled(mode_ == ViewMode::signup ? checkSignupForm(false) : isLoginFormValid());
}

// The six characters are counted after trimming, so five letters and a space are not enough. A
// running countdown also makes the form invalid, which keeps typing from enabling the button
// during a rate limit.
bool LoginSignupViewController::isLoginFormValid() const {
    return characterCount(trimmed(userNameField_->stringValue())) >= 6 &&
           characterCount(trimmed(passwordFieldBottom_->stringValue())) >= 6 && !countdownTimer_.isActive();
}

bool LoginSignupViewController::checkSignupForm(bool visualFeedback) {
    HV_LOG_VERBOSE("checkSignupForm(visualFeedback:)");
    const QString e = trimmed(userNameField_->stringValue());
    const QString p = trimmed(passwordFieldMiddle_->stringValue());
    const QString r = trimmed(passwordFieldBottom_->stringValue());
    // -1 means that nothing is wrong. The other values tell shakeFields() what to move: 6 stands
    // for the e-mail, 3 for the password's length or strength, 1 for two different passwords, and
    // 0 for a running countdown, which moves nothing.
    int code = -1;
    std::optional<QString> message;
    static const QRegularExpression email(
        QString::fromUtf8("[a-zA-Z0-9.!#$%&’*+\\/=?_`{|}~-]+@[a-zA-Z0-9-]+\\.[a-zA-Z0-9-]{2,}$"));
    // A pattern that did not compile counts as no match, so the form is refused then and not let
    // through.
    if (!email.isValid() || !email.match(e).hasMatch()) {
        message = L("LoginViewControllerErrorWasNoEmail", "Please enter an e-mail address.");
        code = 6;
    } else if (characterCount(p) < 8) {
        message =
            L("LoginViewControllerErrorPasswordTooShort", "Password must be at least 8 characters long.");
        code = 3;
    } else if (characterCount(p) > 32) {
        message =
            L("LoginViewControllerErrorPasswordTooLong", "Password must be less then 32 characters long.");
        code = 3;
    } else if (PasswordChecker(p).score() < 3) {
        message =
            L("LoginViewControllerErrorPasswordToEasy",
              "Password strength must be fair or above. Please add some upper and lowercase characters, "
              "numbers and special characters.");
        code = 3;
    } else if (p != r) {
        message = L("LoginViewControllerErrorNotEqualPasswords", "Both passwords have to be the same.");
        code = 1;
    } else if (countdownTimer_.isActive()) {
        // Sets no message, because the subtitle already shows the countdown.
        code = 0;
    }
    if (message) showError(*message);
    if (code < 0) {
        std::puts("signup success");
        return true;
    }
    std::puts("signup fail");
    if (visualFeedback) shakeFields(code);
    return false;
}

void LoginSignupViewController::shake(QWidget* view) {
    shakenViews_.push_back(view->objectName());
    if (auto* running = view->findChild<QVariantAnimation*>("shakeAnimation", Qt::FindDirectChildrenOnly)) {
        running->stop();
        delete running;
    }
    const QPoint origin = view->pos();
    // The swing is 2% of the width, 6 pixels for a field 300 wide. The eight key values sit at
    // sevenths of the 500 ms, about 71 ms apart, and the first and last have no offset.
    const double offset = 0.02 * view->width();
    auto* animation = new QVariantAnimation(view);
    animation->setObjectName("shakeAnimation");
    animation->setDuration(500);
    const double steps[] = {0, -offset, offset, -offset, offset, -offset, offset, 0};
    for (int i = 0; i < 8; ++i) animation->setKeyValueAt(i / 7.0, origin.x() + steps[i]);
    // The view is both the animation's parent and the context of the handlers, so deleting it
    // during a shake ends both.
    connect(animation, &QVariantAnimation::valueChanged, view,
            [view, origin](const QVariant& x) { view->move(int(x.toDouble()), origin.y()); });
    connect(animation, &QVariantAnimation::finished, view, [view, origin] { view->move(origin); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// For codes 1 and 3 both password fields move, since the mistake may be in either. Code 0 matches
// no branch.
void LoginSignupViewController::shakeFields(int code) {
    if (code == 1 || code == 3) {
        shake(passwordFieldBottom_);
        shake(passwordFieldMiddle_);
        shake(errorLabel_);
    } else if (code == 6) {
        shake(userNameField_);
        shake(errorLabel_);
    }
}

// Used when a sign-in is refused or its input is empty. The middle field is hidden in login mode,
// so its movement is not seen there.
void LoginSignupViewController::shakeErrorFields() {
    shake(userNameField_);
    shake(passwordFieldBottom_);
    shake(passwordFieldMiddle_);
    shake(errorLabel_);
}

// Sign-up sends the bottom field's text, which checkSignupForm() has just found equal to the
// middle one. Sign-in tests here just for empty input; the minimum of six characters is enforced
// by isLoginFormValid() through the disabled button.
void LoginSignupViewController::mainButtonAction() {
    HV_LOG_VERBOSE("mainButtonAction(_:)");
    const QString u = trimmed(userNameField_->stringValue());
    const QString w = trimmed(passwordFieldBottom_->stringValue());
    if (mode_ == ViewMode::signup) {
        if (checkSignupForm(true)) startSignup(u.toStdString(), w.toStdString());
        return;
    }
    if (!u.isEmpty() && !w.isEmpty()) {
        performLogin(u.toStdString(), w.toStdString(), false);
    } else {
        showError(
            L("LoginViewControllerUsernameOrPasswordEmpty", "Username and password are required fields."));
        shakeErrorFields();
    }
}

// Serves the main button as well as the sign-in that follows a new account. Without a handler the
// fields are still filled, but nothing is sent and completion is not called. Otherwise the
// application is marked busy until the answer, and both outcomes make it idle again, through the
// router or through the handler.
void LoginSignupViewController::performLogin(const std::string& username, const std::string& password,
                                             bool resetDevices,
                                             std::function<void(const api::Result<api::User>&)> completion) {
    const QString user = QString::fromStdString(username), secret = QString::fromStdString(password);
    // The fields follow the credentials being sent, so after a refusal the user sees what was used
    // and can correct it, also when a caller supplied them.
    if (userNameField_->stringValue() != user) userNameField_->setStringValue(user);
    if (passwordFieldBottom_->stringValue() != secret) passwordFieldBottom_->setStringValue(secret);
    auto handler = loginSignupHandler_;
    if (!handler) return;
    handler->setInActivity(true, false);
    // The router may replace (and delete) this screen while the sign-in runs; the reaction then still
    // reaches the router and the next sign-in screen. The router itself goes when the popover closes.
    QPointer<LoginSignupViewController> self(this);
    const auto router = MainContainerProtocol::weak(mainContainer);
    // The completion clears the saved input through this pointer and not through the screen, so
    // the settings object has to outlive the request.
    Settings* settings = &settings_;
    // The completion holds the handler: the screen may be gone when it runs, and the application must still
    // be made idle again.
    handler->performLogin(username, password, resetDevices,
                          [self, router, settings, handler, username, password,
                           completion = std::move(completion)](const api::Result<api::User>& result) {
                              if (result.ok()) {
                                  // The stored message must go in both cases, or the next sign-in
                                  // screen would show an old error. This happens before the router
                                  // is called, since showing the user's screen may delete this
                                  // one.
                                  if (self)
                                      self->hideError();
                                  else
                                      pendingErrorMessage.reset();
                                  // The router makes the application idle as it shows the user's
                                  // screen; without it the next popover would open on the spinner.
                                  if (auto* shown = router.get())
                                      shown->showViewFor(result.value());
                                  else
                                      handler->setInActivity(false, false);
                                  // Reached with the screen possibly gone, hence the separate
                                  // settings pointer. With the saved input cleared, the next
                                  // restoreFormFields() starts with empty fields.
                                  settings->username.reset();
                                  settings->password1.reset();
                                  settings->password2.reset();
                              } else {
                                  // Comes before the branches, so that each kind of failure leaves
                                  // the application idle, also those that show no message.
                                  handler->setInActivity(false, false);
                                  using Kind = api::ResponseError::Kind;
                                  // Null when the error is of another type than ResponseError;
                                  // is() is then false for each kind and the general message is
                                  // shown.
                                  const auto* response = std::get_if<api::ResponseError>(&result.error());
                                  const auto is = [&](Kind kind) {
                                      return response && response->kind() == kind;
                                  };
                                  auto show = [&](const QString& message) {
                                      if (self)
                                          self->showError(message);
                                      else
                                          pendingErrorMessage = message;
                                  };
                                  // The credentials travel on to the device-limit screen, which
                                  // needs them for signing in again after the user chooses to
                                  // reset the devices.
                                  if (is(Kind::forbidden) || is(Kind::maximumActivationsReached)) {
                                      if (auto* shown = router.get())
                                          shown->showMaximumDevicesView(username, password);
                                  } else if (is(Kind::notFound)) {
                                      show(L("LoginViewControllerIncorrectLoginData",
                                             "Incorrect login data. Please check your username/password."));
                                      if (self) self->shakeErrorFields();
                                  } else if (is(Kind::rateLimited)) {
                                      // Nothing has to be stored when the screen is gone: the next
                                      // one starts its own countdown in its mode setup.
                                      if (self) self->showRateLimitCountdown();
                                  } else {
                                      show(L("LoginViewControllerLoginErrorTryLater",
                                             "Error during login. Please try again later."));
                                  }
                              }
                              // Runs last for both outcomes, when the error state and the saved
                              // input are already up to date.
                              if (completion) completion(result);
                          });
}

void LoginSignupViewController::startSignup(const std::string& email, const std::string& password) {
    auto handler = loginSignupHandler_;
    if (!handler) return;
    QPointer<LoginSignupViewController> self(this);
    // The lambda keeps its own copies of the e-mail and password, because the references passed in
    // may end before the answer arrives.
    handler->createUser(email, password, [self, email, password](const api::VoidResult& result) {
        performSignupResult(self, result, email, password);
    });
}

// Takes the screen as a QPointer and does not use this, so that the answer is still tracked or
// logged after the screen is gone. A new account is signed in at once with the same credentials,
// but just while the screen exists.
void LoginSignupViewController::performSignupResult(QPointer<LoginSignupViewController> self,
                                                    const api::VoidResult& result, const std::string& email,
                                                    const std::string& password) {
    if (result.ok()) {
        analytics::SignupEvent().track();
        if (self) self->performLogin(email, password, false);
        return;
    }
    HV_LOG_ERROR("error while creating a new user: " + obfuscateSensitiveData(api::describe(result.error())));
    if (!self) return;
    const auto* response = std::get_if<api::ResponseError>(&result.error());
    using Kind = api::ResponseError::Kind;
    // The same kind means something else than in performLogin(): for a new account, forbidden is
    // taken as a name already in use, not as the device limit.
    if (response && response->kind() == Kind::forbidden) {
        self->showError(L("LoginViewControllerUsernameAlreadyExist", "The username already exists."));
        self->shake(self->userNameField_);
        self->shake(self->errorLabel_);
    } else if (response && response->kind() == Kind::rateLimited) {
        self->showRateLimitCountdown();
    } else {
        self->showError(
            L("LoginViewControllerErrorDuringSignup", "Error during signup. Please try again later."));
        self->shake(self->errorLabel_);
    }
}

// Keeps the label and the stored message in step, so that what is visible now is also what a later
// show brings back.
void LoginSignupViewController::showError(const QString& message) {
    HV_LOG_VERBOSE("showError(_:)");
    pendingErrorMessage = message;
    errorLabel_->setText(message);
    errorLabel_->setVisible(true);
}

// The label keeps its text while hidden; showDataView() empties it at the next show without a
// stored message.
void LoginSignupViewController::hideError() {
    HV_LOG_VERBOSE("hideError()");
    pendingErrorMessage.reset();
    errorLabel_->setVisible(false);
}

// With the saved values reset first, restoreFormFields() empties all three fields, so nothing
// typed for one mode is carried into the other. mode_ holds the old mode until the setup call
// changes it.
void LoginSignupViewController::modeToggleAction() {
    HV_LOG_VERBOSE("modeToggleAction(_:)");
    hideError();
    settings_.username.reset();
    settings_.password1.reset();
    settings_.password2.reset();
    restoreFormFields();
    if (mode_ == ViewMode::signup)
        setupLoginMode(true);
    else
        setupSignupMode(true);
}

void LoginSignupViewController::resetPasswordAction() {
    HV_LOG_VERBOSE("resetPasswordAction(_:)");
    services_.openPage(ApiPage::recoverByEmail, false);
}

// Both mode setups end with this call whether or not a limit exists: if there is none,
// countdownTick() at once restores the colour and judges the button. The timer has to start before
// that call, because the call may stop it. countdownMode_ notes which of the two limits this
// countdown follows.
void LoginSignupViewController::showRateLimitCountdown() {
    countdownTimer_.stop();
    countdownMode_ = mode_;
    actionButton_->setEnabled(false);
    setTextColor(subTitleLabel_, Colors::errorText());
    countdownTimer_.start();
    countdownTick();
}

// Sign-in and sign-up are limited separately, each by its own endpoint. The deadline is read anew
// at each tick, so a changed limit is followed; with 42.5 seconds left, rateLimitMessage() gets
// 42.5.
void LoginSignupViewController::countdownTick() {
    const auto endpoint =
        countdownMode_ == ViewMode::login ? api::Endpoint::oauthAccessToken : api::Endpoint::users;
    const auto until = services_.apiOrShared().rateLimitedUntil(endpoint);
    if (!until) {
        // Stopped before the button is judged: isLoginFormValid() and checkSignupForm() both
        // refuse while the timer is active, so otherwise the button would stay disabled.
        countdownTimer_.stop();
        setTextColor(subTitleLabel_, Colors::primaryText());
        subTitleLabel_->setText(countdownMode_ == ViewMode::login ? subtitleLogin() : QString());
        actionButton_->setEnabled(mode_ == ViewMode::login ? isLoginFormValid() : checkSignupForm(false));
        return;
    }
    const double secondsLeft =
        std::chrono::duration<double>(*until - services_.clockOrSystem().now()).count();
    subTitleLabel_->setText(rateLimitMessage(countdownMode_, secondsLeft));
}

// Changes just the stored text. A sign-in screen picks it up the next time it is shown; one
// already in view stays as it is.
void PendingLoginError::setPendingErrorText(const std::string& text) {
    LoginSignupViewController::pendingErrorMessage = QString::fromStdString(text);
}

}  // namespace hv::ui
