/*
 * Runs the feedback window from its first appearance to its close: a delayed collection of
 * diagnostics, then a send that ends in a help desk ticket or in a web form opened with the report
 * code. The wrapper drives this flow, while both tabs work on the one shared model from which a
 * send takes the typed text. Collecting and sending each raise the overlay and disable the button
 * first, and their answers take the overlay down again. An answer may outlive the window, so the
 * callbacks hold a guarded pointer, and those of a send return through the main queue before
 * touching a widget.
 */
#include "ui/feedback/FeedbackWindowController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "log/Log.h"
#include "platform/MainQueue.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/LocalizedText.h"
#include "ui/feedback/FeedbackDebugDataViewController.h"
#include "ui/feedback/FeedbackResponseViewControllerSheet.h"
#include "ui/feedback/FeedbackViewController.h"

namespace hv::ui {

// In milliseconds, read once at the wrapper's first show; a later change has no effect on that
// window.
int FeedbackWindowController::startDelayMs = 1000;

FeedbackBlurView::FeedbackBlurView(QWidget* parent)
    : BaseView(parent), progressIndicator(new ActivitySpinner(this)), blurView(new QWidget(this)) {
    // Called in this constructor because a virtual call from the base's would not reach this
    // override, and the two children do not exist until the base is built.
    setup();
}

void FeedbackBlurView::setup() {
    blurView->setAttribute(Qt::WA_StyledBackground);
    // Alpha 26 of 255 is about 10 percent black, so the content stays visible underneath.
    blurView->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 26);"));
    blurView->lower();
    progressIndicator->raise();
    // show_ starts as true, so this call counts as a change and also reaches the branch that stops
    // the spinner.
    setShow(false);
}

void FeedbackBlurView::resizeEvent(QResizeEvent* event) {
    BaseView::resizeEvent(event);
    blurView->setGeometry(rect());
    // No layout manages the children, so the spinner is centred by hand: 40 wide in an overlay of
    // 520, it lands at x = 240.
    progressIndicator->move((width() - progressIndicator->width()) / 2,
                            (height() - progressIndicator->height()) / 2);
}

void FeedbackBlurView::setShow(bool show) {
    // Visibility and stacking are applied on every call, the spinner only on a change. The
    // constructor's deferred show and the one in collect() would otherwise start the animation
    // twice.
    const bool changed = show != show_;
    show_ = show;
    setVisible(show);
    if (show) raise();
    if (!changed) return;
    if (show) {
        progressIndicator->startAnimation();
    } else {
        progressIndicator->cirlceLayer->removeAllAnimations();
    }
}

void FeedbackBlurView::mousePressEvent(QMouseEvent* event) {
    // Accepting the press ends it here; an ignored one would travel on to the parent widget.
    event->accept();
}

FeedbackTabViewController::FeedbackTabViewController(std::shared_ptr<Feedback> feedback, QWidget* parent)
    : QTabWidget(parent),
      form_(new FeedbackViewController(feedback)),
      debugData_(new FeedbackDebugDataViewController(feedback)) {
    // The pages are created without a parent; addTab() brings them under the tab widget, which
    // then deletes them with itself.
    addTab(form_, L("SendFeedback.Feedback.feedback", "Feedback"));
    addTab(debugData_, L("SendFeedback.DebugData.debugData", "Debug Data"));
}

// Members initialise in declaration order, so tabs_ must be built from feedback_: the parameter
// has been moved from by then.
FeedbackWrapperViewController::FeedbackWrapperViewController(std::shared_ptr<Feedback> feedback,
                                                             QWidget* parent)
    : KeepOpenRequesterViewController(parent),
      feedback_(std::move(feedback)),
      blurView_(nullptr),
      tabs_(new FeedbackTabViewController(feedback_, this)),
      sendButton_(new QPushButton(L("SendFeedback.Send", "Send"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    sendButton_->setDefault(true);
    // Stays disabled until the first collection has answered.
    sendButton_->setEnabled(false);
    buttons->addWidget(sendButton_);
    layout->addLayout(buttons);
    // Created after the tabs and the button so that it stacks above them, and kept out of the
    // layout so that it can cover both; resizeEvent() sizes it.
    blurView_ = new FeedbackBlurView(this);
    connect(sendButton_, &QPushButton::clicked, this, [this] { send(); });
    // Shown on the next turn of the event loop, like the window's first appearance.
    QTimer::singleShot(0, this, [this] { blurView_->setShow(true); });
}

void FeedbackWrapperViewController::resizeEvent(QResizeEvent* event) {
    KeepOpenRequesterViewController::resizeEvent(event);
    blurView_->setGeometry(rect());
}

void FeedbackWrapperViewController::showEvent(QShowEvent* event) {
    KeepOpenRequesterViewController::showEvent(event);
    // Show events repeat, for one when the timer below shows the window again after the flag
    // change. Without this latch each would schedule another collection.
    if (started_) return;
    started_ = true;
    QTimer::singleShot(FeedbackWindowController::startDelayMs, this, [this] {
        // Back to the normal level; changing a shown window's flags hides it, so it is shown again.
        if (QWidget* w = window(); w && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            // Read before the flag changes, because the window is hidden afterwards. One that was
            // hidden already stays so.
            const bool visible = w->isVisible();
            w->setWindowFlag(Qt::WindowStaysOnTopHint, false);
            if (visible) w->show();
        }
        collect();
    });
}

void FeedbackWrapperViewController::collect() {
    blurView_->setShow(true);
    sendButton_->setEnabled(false);
    // Becomes null when the wrapper is destroyed, so an answer after the close does nothing.
    QPointer<FeedbackWrapperViewController> self(this);
    feedback_->collectDebugDataInBackground([self] {
        if (!self) return;
        self->blurView_->setShow(false);
        self->sendButton_->setEnabled(true);
        self->tabs_->setCurrentWidget(self->tabs_->debugDataScreen());
        // Emitted last, so a listener finds the overlay down and the button enabled.
        emit self->collected();
    });
}

// Typed text together with a help desk address goes out as a ticket and ends in
// handleTicketResult(). In the other cases, such as typed text with an empty zendeskUrl, the debug
// data is uploaded and handleReportCode() takes the code on to the web form, with the text in its
// query.
void FeedbackWrapperViewController::send() {
    blurView_->setShow(true);
    sendButton_->setEnabled(false);
    feedback_->prepareTicket();
    QPointer<FeedbackWrapperViewController> self(this);
    const auto main = MainQueue::sharedHandle();
    auto typed = feedback_->typedTicket();
    if (!typed.empty() && !feedback_->feedbackData->zendeskUrl.empty()) {
        // The answers come on the calling thread, the upload's or the main queue, possibly after the main
        // queue is gone.
        feedback_->feedbackData->send(feedback_->ticketData, [self, main](auto error) {
            // The guard is tested inside the posted block, not on the answering thread, where the
            // window could be destroyed between the test and the call.
            main.post([self, error] {
                if (self) self->handleTicketResult(error);
            });
        });
        return;
    }
    // Only the sections the user left on go out.
    feedback_->feedbackData->uploadDebugData(
        [self, host = feedback_->host(), main, typed](auto code, auto error) {
            // The host and the typed text are captured at the time of the send, so the form can
            // still be opened without the wrapper.
            main.post([self, host, code, error, typed] {
                if (self) return self->handleReportCode(code, error);
                // The window was closed meanwhile: the form still opens with the code.
                if (error || !code || !host || !host->feedbackConfiguration || !host->openUrl) return;
                if (auto configuration = host->feedbackConfiguration()) {
                    if (auto url = formUrl(*configuration, code, typed)) host->openUrl(*url);
                }
            });
        });
}

std::optional<QUrl> FeedbackWrapperViewController::formUrl(
    const analytics::FeedbackConfiguration& configuration, const std::optional<std::string>& code,
    const std::vector<std::pair<std::string, std::string>>& typed) {
    QUrl url(QString::fromStdString(configuration.payload.url), QUrl::StrictMode);
    // Strict parsing rejects a malformed address instead of repairing it; an https address without
    // a host is refused too.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    // Percent-encoded by us, "+" included, which a form would read as a blank.
    const auto encoded = [](const std::string& text) {
        return QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(text)));
    };
    // With csi "id", code "a+b" and the typed pair "msg", "hi there", the query becomes
    // id=a%2Bb&msg=hi%20there. Without a code the first item is the bare name.
    QString query = encoded(configuration.payload.csi);
    if (code) query += "=" + encoded(*code);
    for (const auto& [name, text] : typed) query += "&" + encoded(name) + "=" + encoded(text);
    url.setQuery(query, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

bool FeedbackWrapperViewController::openForm(const std::optional<std::string>& code) {
    const auto& host = feedback_->host();
    if (!host || !host->feedbackConfiguration || !host->openUrl) return false;
    const auto configuration = host->feedbackConfiguration();
    if (!configuration) return false;
    const auto url = formUrl(*configuration, code, feedback_->typedTicket());
    if (!url) {
        HV_LOG_WARNING("Feedback form address is not an https address; not opened");
        return false;
    }
    host->openUrl(*url);
    return true;
}

void FeedbackWrapperViewController::handleReportCode(const std::optional<std::string>& code,
                                                     const std::optional<feedback::FeedbackError>& error) {
    // An answer with neither error nor code counts as a failure, as there is nothing to hand to
    // the form.
    if (error || !code) {
        HV_LOG_ERROR("Feedback upload failed: " + (error ? error->message : std::string("no report code")));
        showSheet(true);
        return;
    }
    // The form is tried first in either case. When it cannot open, that is a failure only if text
    // was typed; debug data alone has already arrived, so the window just closes.
    if (!openForm(code) && !feedback_->typedTicket().empty()) {
        // Neither a help desk nor a web form takes what the user typed.
        HV_LOG_ERROR("Feedback: no help desk and no web form for the typed request");
        showSheet(true);
        return;
    }
    blurView_->setShow(false);
    closeWindow();
}

void FeedbackWrapperViewController::handleTicketResult(const std::optional<feedback::FeedbackError>& error) {
    if (error) {
        using Kind = feedback::FeedbackError::Kind;
        const std::string what = error->kind == Kind::noEmail     ? "no e-mail address"
                                 : error->kind == Kind::noMessage ? "no message"
                                                                  : error->message;
        HV_LOG_ERROR("Feedback ticket failed: " + what);
    }
    showSheet(error.has_value());
}

void FeedbackWrapperViewController::showSheet(bool failed) {
    blurView_->setShow(false);
    // A success, or a failure with nothing typed, lets the window close after the sheet.
    keepWindowAfterSheet_ = failed && !feedback_->typedTicket().empty();
    sheet_ = new FeedbackResponseViewControllerSheet(this);
    sheet_->state = failed ? FeedbackResponseViewControllerSheet::FeedbackResponseState::error
                           : FeedbackResponseViewControllerSheet::FeedbackResponseState::success;
    // Closed by OK, Escape or the title bar's button alike.
    connect(sheet_, &QDialog::finished, this, [this] { dismissSheet(); });
    // Returns at once, so the state and the connection have to be in place before it; the rest
    // runs from finished.
    sheet_->open();
}

void FeedbackWrapperViewController::dismissSheet() {
    if (!keepWindowAfterSheet_) return closeWindow();
    // The typed request stays in the form for another try.
    sendButton_->setEnabled(true);
    // Deferred because this runs inside the sheet's own finished signal, where a direct delete
    // would destroy the sender.
    if (sheet_) sheet_->deleteLater();
}

void FeedbackWrapperViewController::closeWindow() {
    if (QWidget* w = window(); w && w != this) {
        w->close();
    } else {
        close();
    }
}

FeedbackWindowController::FeedbackWindowController(std::shared_ptr<Feedback> feedback)
    : wrapper_(new FeedbackWrapperViewController(std::move(feedback), this)) {
    // The window must therefore be created with new, and a plain pointer to it is invalid after
    // the close.
    setAttribute(Qt::WA_DeleteOnClose);
    // Floating until a second after it appeared.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowTitle(LocalizedText::withProductName("SendFeedback.WindowTitle", "%@ VPN Feedback"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(wrapper_);
    resize(520, 560);
}

void FeedbackWindowController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The wrapper is still there to be read: the deletion on close comes only after this event has
    // been handled.
    const auto& host = wrapper_->feedback()->host();
    if (host && host->feedbackWindowClosed) host->feedbackWindowClosed();
}

}  // namespace hv::ui
