#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include "ui/account/AccountServices.h"
#include "ui/controls/HV8YellowButton.h"
#include "ui/main/MainContainerProtocol.h"

namespace hv::ui {

// The first-run consent screen: the privacy statement and two choices, agree (tracking on) or opt out
// (tracking off). Either choice finishes the step and lets the router move on.
class PrivacyViewController : public QWidget, public MainContainerChild {
    Q_OBJECT
  public:
    explicit PrivacyViewController(AccountServices services, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return titleLabel_; }
    QTextEdit* messageLabel() const { return messageLabel_; }
    HV8YellowButton* agreeButton() const { return agreeButton_; }
    HV8ClearButton* secondaryActionButton() const { return secondaryActionButton_; }
    QPushButton* scrollTopButton() const { return scrollTopButton_; }
    QPushButton* scrollBottomButton() const { return scrollBottomButton_; }

    // The statement with the product names filled in.
    static QString privacyMessage();

    void updateScrollButtons();
    void scrollBottomAction();
    void scrollTopAction();
    void agreeAction();
    void disagreeAction();
    void finishConsentStep(bool enabled);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    AccountServices services_;
    QLabel* titleLabel_;
    QTextEdit* messageLabel_;
    HV8YellowButton* agreeButton_;
    HV8ClearButton* secondaryActionButton_;
    QPushButton* scrollTopButton_;
    QPushButton* scrollBottomButton_;
};

}  // namespace hv::ui
