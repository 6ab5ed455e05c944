/*
 * Shows a warning with the seconds left for as long as an endpoint is limited. startCountdown
 * stores the endpoint and the completion and starts the timer; each tick asks the limit source
 * anew, so a limit that is extended or lifted meanwhile is followed without a restart. Once the
 * source reports none, the timer stops, the view hides and the completion runs.
 */
#include "ui/locations/RateLimitedlView.h"

#include <QVBoxLayout>

#include "ui/controls/LocalizedText.h"
#include "ui/controls/LoginUserInputField.h"

namespace hv::ui {

RateLimitedlView::RateLimitedlView(LimitSource limit, const Clock& clock, QWidget* parent)
    : QWidget(parent), limit_(std::move(limit)), clock_(clock), textField_(new QLabel(this)) {
    // The text keeps 20 points from the edges; the line below it runs from edge to edge.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* text = new QVBoxLayout;
    text->setContentsMargins(20, 20, 20, 20);
    layout->addLayout(text);
    textField_->setAlignment(Qt::AlignCenter);
    textField_->setWordWrap(true);
    QPalette palette = textField_->palette();
    palette.setColor(QPalette::WindowText, QColor(228, 80, 42));
    textField_->setPalette(palette);
    QFont font = textField_->font();
    font.setPointSize(13);
    textField_->setFont(font);
    text->addWidget(textField_);
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::Window, QColor(67, 67, 81));
    line->setPalette(linePalette);
    layout->addWidget(line);
    countdownTimer_.setInterval(1000);
    connect(&countdownTimer_, &QTimer::timeout, this, &RateLimitedlView::tick);
    // An explicit hide also keeps the overlay from appearing along with its parent.
    hide();
}

void RateLimitedlView::startCountdown(api::Endpoint endpoint, std::function<void(bool)> completion) {
    if (countdownTimer_.isActive()) return;
    // Both early returns come before the completion is stored, so a caller turned away here never
    // has it called.
    if (!limit_(endpoint)) return;
    endpoint_ = endpoint;
    rateLimitCompletion_ = std::move(completion);
    countdownTimer_.start();
    show();
    // Fills in the text at once; the timer's first step comes only after a second.
    tick();
}

void RateLimitedlView::tick() {
    const auto until = limit_(endpoint_);
    if (!until) {
        // Stopped before the completion runs, so code called from it finds isCounting() false.
        countdownTimer_.stop();
        hide();
        if (rateLimitCompletion_) rateLimitCompletion_(true);
        return;
    }
    // A limit ending at 1042.5 read at 1030.0 leaves 12.5; the fraction is passed on to the text
    // function.
    const double left = api::secondsSince1970(*until) - api::secondsSince1970(api::dateNow(clock_));
    textField_->setText(rateLimitCountdownText(
        L(QStringLiteral("Localization.Ratelimited.generic"),
          QStringLiteral("Whoops! Too many requests.\n\nPlease try again in %@ seconds")),
        left));
}

}  // namespace hv::ui
