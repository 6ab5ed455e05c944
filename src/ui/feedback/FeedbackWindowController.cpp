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

int FeedbackWindowController::startDelayMs = 1000;

FeedbackBlurView::FeedbackBlurView(QWidget* parent)
    : BaseView(parent), progressIndicator(new ActivitySpinner(this)), blurView(new QWidget(this)) {
    setup();
}

void FeedbackBlurView::setup() {
    blurView->setAttribute(Qt::WA_StyledBackground);
    blurView->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 26);"));
    blurView->lower();
    progressIndicator->raise();
    setShow(false);
}

void FeedbackBlurView::resizeEvent(QResizeEvent* event) {
    BaseView::resizeEvent(event);
    blurView->setGeometry(rect());
    progressIndicator->move((width() - progressIndicator->width()) / 2,
                            (height() - progressIndicator->height()) / 2);
}

void FeedbackBlurView::setShow(bool show) {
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
    event->accept();
}

FeedbackTabViewController::FeedbackTabViewController(std::shared_ptr<Feedback> feedback, QWidget* parent)
    : QTabWidget(parent),
      form_(new FeedbackViewController(feedback)),
      debugData_(new FeedbackDebugDataViewController(feedback)) {
    addTab(form_, L("SendFeedback.Feedback.feedback", "Feedback"));
    addTab(debugData_, L("SendFeedback.DebugData.debugData", "Debug Data"));
}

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
    sendButton_->setEnabled(false);
    buttons->addWidget(sendButton_);
    layout->addLayout(buttons);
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
    if (started_) return;
    started_ = true;
    QTimer::singleShot(FeedbackWindowController::startDelayMs, this, [this] {
        // Back to the normal level; changing a shown window's flags hides it, so it is shown again.
        if (QWidget* w = window(); w && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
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
    QPointer<FeedbackWrapperViewController> self(this);
    feedback_->collectDebugDataInBackground([self] {
        if (!self) return;
        self->blurView_->setShow(false);
        self->sendButton_->setEnabled(true);
        self->tabs_->setCurrentWidget(self->tabs_->debugDataScreen());
        emit self->collected();
    });
}

void FeedbackWrapperViewController::send() {
    blurView_->setShow(true);
    sendButton_->setEnabled(false);
    feedback_->prepareTicket();
    QPointer<FeedbackWrapperViewController> self(this);
    // Only the sections the user left on go out.
    // The answer comes on the upload's own thread, possibly after the main queue is gone.
    feedback_->feedbackData->uploadDebugData(
        [self, host = feedback_->host(), main = MainQueue::sharedHandle()](auto code, auto error) {
            main.post([self, host, code, error] {
                if (self) return self->handleReportCode(code, error);
                // The window was closed meanwhile: the form still opens with the code.
                if (error || !code || !host || !host->feedbackConfiguration || !host->openUrl) return;
                if (auto configuration = host->feedbackConfiguration()) {
                    if (auto url = formUrl(*configuration, code)) host->openUrl(*url);
                }
            });
        });
}

std::optional<QUrl> FeedbackWrapperViewController::formUrl(
    const analytics::FeedbackConfiguration& configuration, const std::optional<std::string>& code) {
    QUrl url(QString::fromStdString(configuration.payload.url), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    // Percent-encoded by us, "+" included, which a form would read as a blank.
    QString query =
        QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(configuration.payload.csi)));
    if (code) query += "=" + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(*code)));
    url.setQuery(query, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

void FeedbackWrapperViewController::handleReportCode(const std::optional<std::string>& code,
                                                     const std::optional<feedback::FeedbackError>& error) {
    if (error || !code) {
        HV_LOG_ERROR("Feedback upload failed: " + (error ? error->message : std::string("no report code")));
        blurView_->setShow(false);
        sheet_ = new FeedbackResponseViewControllerSheet(this);
        sheet_->state = FeedbackResponseViewControllerSheet::FeedbackResponseState::error;
        connect(sheet_, &FeedbackResponseViewControllerSheet::dismissed, this, [this] { dismissSheet(); });
        sheet_->open();
        return;
    }
    const auto& host = feedback_->host();
    if (host && host->feedbackConfiguration && host->openUrl) {
        if (auto configuration = host->feedbackConfiguration()) {
            if (auto url = formUrl(*configuration, code)) {
                host->openUrl(*url);
            } else {
                HV_LOG_WARNING("Feedback form address is not an https address; not opened");
            }
        }
    }
    blurView_->setShow(false);
    closeWindow();
}

void FeedbackWrapperViewController::dismissSheet() {
    closeWindow();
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
    const auto& host = wrapper_->feedback()->host();
    if (host && host->feedbackWindowClosed) host->feedbackWindowClosed();
}

}  // namespace hv::ui
