/*
 * Shows the privacy text with a choice to agree or opt out, and records the answer. The
 * constructor builds the widgets and ties the two arrow buttons to the text's hidden scroll bar,
 * while the button titles are set when the screen is shown. Both answers end in the same step,
 * which marks the consent step as finished, stores the consent and then asks the router to update
 * its view. The router is reached through mainContainer, which may be null.
 */
#include "ui/account/PrivacyViewController.h"

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "analytics/InteractionEvents.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaultKeys.h"
#include "log/Log.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

// The three arguments fill the three %@ of the text in order: full name, short name, full name. A
// changed text needs a matching argument list.
QString PrivacyViewController::privacyMessage() {
    const QString format =
        L("privacyMessage",
          QString::fromUtf8(
              "Thanks for choosing %@ and making it your trusted ally in the fight for your privacy!  \n\nWe "
              "believe "
              "in privacy by design and strictly enforce our NO LOGS policy. This means we don't collect any "
              "details "
              "about your online activity, such as browsing and searches, when using our VPN. That's 100%% "
              "your "
              "business, not ours.  \n  \nYour personal data is not necessary to use %@ VPN, therefore we "
              "don’t need "
              "it at all. \n  \nWhen you agree and continue to the next step, we only examine a limited "
              "amount of "
              "anonymous data. This data cannot be traced back to a real person, but it helps us scale our "
              "infrastructure and troubleshoot any potential issues.  \nWe, the %@ team, respect your "
              "privacy and "
              "fight for it!"));
    return LocalizedText::format(
        format, {LocalizedText::productFullName, LocalizedText::productName, LocalizedText::productFullName});
}

PrivacyViewController::PrivacyViewController(AccountServices services, QWidget* parent)
    : QWidget(parent), services_(services.withDefaults()) {
    // A plain child widget doesn't paint its palette's window colour by itself; without this flag
    // the background set below would not appear.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Colors::windowBackground());
    setPalette(background);
    resize(360, 520);

    titleLabel_ = new QLabel(this);
    QFont titleFont = titleLabel_->font();
    titleFont.setPointSize(16);
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setWordWrap(true);
    QPalette titlePalette = titleLabel_->palette();
    titlePalette.setColor(QPalette::WindowText, Colors::primaryText());
    titleLabel_->setPalette(titlePalette);
    titleLabel_->setText(L("privacyTitleLabel", "Your privacy is our goal"));

    messageLabel_ = new QTextEdit(this);
    messageLabel_->setReadOnly(true);
    messageLabel_->setFrameShape(QFrame::NoFrame);
    // Hiding the bar doesn't disable it: its value and range still follow the text, and the arrow
    // buttons read and move it.
    messageLabel_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageLabel_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageLabel_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    {
        QTextCursor cursor(messageLabel_->document());
        // Groups the changes up to endEditBlock into one edit, so the document is laid out once
        // instead of after each step.
        cursor.beginEditBlock();
        QTextCharFormat format;
        format.setForeground(HalvaneColor::white());
        QFont font = messageLabel_->font();
        font.setPointSize(13);
        font.setWeight(QFont::Thin);
        format.setFont(font);
        QTextBlockFormat block;
        block.setAlignment(Qt::AlignHCenter);
        cursor.setBlockFormat(block);
        cursor.setBlockCharFormat(format);
        cursor.insertText(privacyMessage(), format);
        // The message has several paragraphs, and alignment belongs to each of them. Selecting the
        // whole document applies the centring to every block, whatever the insertion did.
        cursor.select(QTextCursor::Document);
        cursor.mergeBlockFormat(block);
        cursor.endEditBlock();
    }
    // Inserting left the cursor, and the view, at the end.
    messageLabel_->moveCursor(QTextCursor::Start);

    scrollTopButton_ = new QPushButton(QString::fromUtf8("▲"), this);
    scrollBottomButton_ = new QPushButton(QString::fromUtf8("▼"), this);
    for (auto* button : {scrollBottomButton_, scrollTopButton_}) {
        button->setFlat(true);
        button->setFixedSize(28, 20);
        // Shown and hidden as the text moves, without moving the text.
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }")
                .arg(Colors::secondaryText().name()));
    }
    // The connections need both the text view and the two buttons to exist, since a signal from
    // the scroll bar leads straight to code that uses all three.
    connect(scrollTopButton_, &QPushButton::clicked, this, [this] { scrollTopAction(); });
    connect(scrollBottomButton_, &QPushButton::clicked, this, [this] { scrollBottomAction(); });
    // The arrows follow the text's position, and its length once laid out at the screen's width.
    connect(messageLabel_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { updateScrollButtons(); });
    connect(messageLabel_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { updateScrollButtons(); });

    agreeButton_ = new HV8YellowButton(this);
    agreeButton_->setMinimumHeight(36);
    secondaryActionButton_ = new HV8ClearButton(this);
    secondaryActionButton_->setMinimumHeight(24);
    connect(agreeButton_, &QAbstractButton::clicked, this, [this] { agreeAction(); });
    connect(secondaryActionButton_, &QAbstractButton::clicked, this, [this] { disagreeAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(8);
    layout->addWidget(titleLabel_);
    layout->addWidget(scrollTopButton_, 0, Qt::AlignHCenter);
    // The only widget with a stretch factor, so the text takes the height left over by the title
    // and buttons, and scrolls when that isn't enough.
    layout->addWidget(messageLabel_, 1);
    layout->addWidget(scrollBottomButton_, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(agreeButton_);
    layout->addWidget(secondaryActionButton_);
}

void PrivacyViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; the titles are already set then.
    if (event->spontaneous()) return;
    agreeButton_->setTitle(L("PrivacyViewAgreeButton", "Agree & continue"));
    secondaryActionButton_->setTitle(L("privacyActionButtonLabel", "I want to opt-out"));
}

// An arrow is visible only while there is text in its direction. When all the text fits, minimum,
// maximum and value are equal and both arrows are hidden.
void PrivacyViewController::updateScrollButtons() {
    const QScrollBar* bar = messageLabel_->verticalScrollBar();
    scrollTopButton_->setVisible(bar->value() != bar->minimum());
    scrollBottomButton_->setVisible(bar->value() != bar->maximum());
}

void PrivacyViewController::scrollBottomAction() {
    // If the position changes, setValue runs updateScrollButtons before it returns. The two calls
    // after it then set the state for the end of the text: nothing below, something above. This
    // relies on being called from the down arrow, which shows only when there is more text below.
    messageLabel_->verticalScrollBar()->setValue(messageLabel_->verticalScrollBar()->maximum());
    scrollBottomButton_->setVisible(false);
    scrollTopButton_->setVisible(true);
}

// The mirror case of scrollBottomAction, called from the up arrow.
void PrivacyViewController::scrollTopAction() {
    messageLabel_->verticalScrollBar()->setValue(messageLabel_->verticalScrollBar()->minimum());
    scrollTopButton_->setVisible(false);
    scrollBottomButton_->setVisible(true);
}

void PrivacyViewController::agreeAction() {
    HV_LOG_VERBOSE("agreeAction(_:)");
    finishConsentStep(true);
}

void PrivacyViewController::disagreeAction() {
    HV_LOG_VERBOSE("disagreeAction(_:)");
    // Only a user who had consented before hears about the opt-out: an event about someone who declines
    // tracking must not be sent when tracking was never allowed.
    const bool consentedBefore =
        services_.settingsOrShared().defaults().boolean(SettingsKey::trackingConsent).value_or(false);
    // Tracked while the earlier consent is still in force, as the next call withdraws it.
    if (consentedBefore) analytics::InitialTrackingConsentEvent(false).track();
    finishConsentStep(false);
}

// The finished flag is set for either answer, so it tells that the user has decided, not what was
// decided. It is written before the consent, and the view update waits for the consent's callback.
void PrivacyViewController::finishConsentStep(bool enabled) {
    Settings& settings = services_.settingsOrShared();
    settings.defaults().set(SettingsKey::trackingConsentStepFinished, true);
    // The callback may run after the screen has been destroyed; the QPointer is null then and
    // nothing happens.
    QPointer<PrivacyViewController> self(this);
    settings.setTrackingConsent(enabled, [self] {
        // Using qApp as context moves the call to the application's thread and its event loop,
        // whichever thread the callback came from. The update thus never runs inside the button's
        // click handler, where replacing this screen could destroy the button still emitting the
        // signal. The screen and mainContainer are checked at that later moment, not when the call
        // is queued.
        QTimer::singleShot(0, qApp, [self] {
            if (self && self->mainContainer) self->mainContainer->updateView();
        });
    });
}

}  // namespace hv::ui
