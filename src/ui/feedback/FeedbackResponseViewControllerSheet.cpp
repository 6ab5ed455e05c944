#include "ui/feedback/FeedbackResponseViewControllerSheet.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/controls/Images.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

FeedbackResponseViewControllerSheet::FeedbackResponseViewControllerSheet(QWidget* parent)
    : QDialog(parent),
      imageView(new QLabel(this)),
      messageTextField(new QLabel(this)),
      okButton(new QPushButton(this)) {
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    imageView->setAlignment(Qt::AlignCenter);
    messageTextField->setAlignment(Qt::AlignCenter);
    messageTextField->setWordWrap(true);
    layout->addWidget(imageView);
    layout->addWidget(messageTextField);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(okButton, &QPushButton::clicked, this, [this] { okButtonAction(); });
    resize(320, 200);
}

void FeedbackResponseViewControllerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const bool failed = state == FeedbackResponseState::error;
    imageView->setPixmap(Images::named(failed ? "ic_feedback_error" : "ic_feedback_success").pixmap(64, 64));
    messageTextField->setText(failed ? L("SendFeedback.Response.Error",
                                         "Error while sending your feedback. Please try again later.")
                                     : L("SendFeedback.Response.Success", "Thank you for your feedback!"));
    okButton->setText(L("General.Ok", "Ok"));
}

void FeedbackResponseViewControllerSheet::okButtonAction() {
    accept();
}

}  // namespace hv::ui
