#include "ui/feedback/FeedbackViewController.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "log/Log.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

FeedbackViewController::FeedbackViewController(std::shared_ptr<Feedback> feedback, QWidget* parent)
    : FeedbackBaseViewController(std::move(feedback), parent),
      issueTypePopUpButton(new HV8PopUpButton(this)),
      nameTextField(new TextFieldBackgroundView(this)),
      emailTextField(new TextFieldBackgroundView(this)),
      subjectTextField(new TextFieldBackgroundView(this)),
      messageDescriptionTextField(new QPlainTextEdit(this)),
      languageSelectionPopUpButton(new HV8PopUpButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(issueTypePopUpButton);
    layout->addWidget(languageSelectionPopUpButton);
    layout->addWidget(nameTextField);
    layout->addWidget(emailTextField);
    layout->addWidget(subjectTextField);
    layout->addWidget(messageDescriptionTextField, 1);
    viewDidLoad();
}

void FeedbackViewController::viewDidLoad() {
    HV_LOG_TRACE(log::LogLevel::verbose);
    issueTypePopUpButton->clear();
    for (auto type : feedback::kAllTicketTypes) issueTypePopUpButton->addItem(localizedName(type));
    issueTypePopUpButton->setCurrentIndex(0);
    connect(issueTypePopUpButton, &QComboBox::activated, this, [this] { changeTicketTypeAction(); });

    for (TextFieldBackgroundView* field : {nameTextField, emailTextField, subjectTextField}) {
        field->setFixedHeight(44);
        field->installEventFilter(this);
        connect(field, &TextFieldBackgroundView::textChanged, this,
                [this, field] { controlTextDidChange(field); });
    }
    connect(messageDescriptionTextField, &QPlainTextEdit::textChanged, this,
            [this] { controlTextDidChange(messageDescriptionTextField); });

    languageSelectionPopUpButton->clear();
    if (feedback::TicketData::isLanguageDetectionAvailable()) {
        languageSelectionPopUpButton->setHidden(true);
    } else {
        for (auto language : feedback::kAllSupportedLanguages)
            languageSelectionPopUpButton->addItem(localizedName(language));
        if (auto language = supportedLanguage(LocaleInfo::current()))
            languageSelectionPopUpButton->setCurrentText(localizedName(*language));
    }
    connect(languageSelectionPopUpButton, &QComboBox::activated, this, [this] { changeLanguadeAction(); });

    nameTextField->setPlaceholderString(L("General.Name", "Name"));
    emailTextField->setPlaceholderString(L("General.Email", "Email"));
    subjectTextField->setPlaceholderString(L("General.Subject", "Subject"));
    messageDescriptionTextField->setPlaceholderText(
        L("SendFeedback.MessagePlaceholder", "Write your message here."));
}

void FeedbackViewController::showEvent(QShowEvent* event) {
    FeedbackBaseViewController::showEvent(event);
    if (feedback && languageSelectionPopUpButton->currentIndex() >= 0)
        feedback->language = supportedLanguageFromLocalizedName(languageSelectionPopUpButton->currentText());
}

bool FeedbackViewController::eventFilter(QObject* watched, QEvent* event) {
    // The fields lay themselves out for their size; the form's width follows the window's. What was typed
    // carries over.
    if (event->type() == QEvent::Resize)
        if (auto* field = qobject_cast<TextFieldBackgroundView*>(watched)) field->layoutSubviews();
    return FeedbackBaseViewController::eventFilter(watched, event);
}

void FeedbackViewController::changeTicketTypeAction() {
    if (!feedback || issueTypePopUpButton->currentIndex() < 0) return;
    if (auto type = ticketTypeFromLocalizedName(issueTypePopUpButton->currentText()))
        feedback->ticketType = *type;
}

void FeedbackViewController::changeLanguadeAction() {
    if (!feedback || languageSelectionPopUpButton->currentIndex() < 0) return;
    feedback->language = supportedLanguageFromLocalizedName(languageSelectionPopUpButton->currentText());
}

void FeedbackViewController::controlTextDidChange(QObject* field) {
    if (!feedback) return;
    if (field == nameTextField) {
        feedback->name = nameTextField->stringValue().toStdString();
    } else if (field == emailTextField) {
        feedback->email = emailTextField->stringValue().toStdString();
    } else if (field == subjectTextField) {
        feedback->subject = subjectTextField->stringValue().toStdString();
    } else if (field == messageDescriptionTextField) {
        feedback->message = messageDescriptionTextField->toPlainText().toStdString();
    } else {
        return;
    }
    feedback->validate();
}

}  // namespace hv::ui
