#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <memory>

#include "ui/controls/HV8PopUpButton.h"
#include "ui/controls/TextFieldBackgroundView.h"
#include "ui/feedback/Feedback.h"

namespace hv::ui {

// Base of the two tabs: holds the window's model.
class FeedbackBaseViewController : public QWidget {
    Q_OBJECT
  public:
    explicit FeedbackBaseViewController(std::shared_ptr<Feedback> feedback, QWidget* parent = nullptr)
        : QWidget(parent), feedback(std::move(feedback)) {}
    std::shared_ptr<Feedback> feedback;
};

// The form: ticket type, language (hidden where the ticket detects it), name, e-mail, subject and message.
// Every change goes to the model and re-validates it.
class FeedbackViewController : public FeedbackBaseViewController {
    Q_OBJECT
  public:
    explicit FeedbackViewController(std::shared_ptr<Feedback> feedback, QWidget* parent = nullptr);

    HV8PopUpButton* const issueTypePopUpButton;
    TextFieldBackgroundView* const nameTextField;
    TextFieldBackgroundView* const emailTextField;
    TextFieldBackgroundView* const subjectTextField;
    QPlainTextEdit* const messageDescriptionTextField;
    HV8PopUpButton* const languageSelectionPopUpButton;

    void changeTicketTypeAction();
    void changeLanguadeAction();
    // A text of one of the four fields changed.
    void controlTextDidChange(QObject* field);

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void viewDidLoad();
};

}  // namespace hv::ui
