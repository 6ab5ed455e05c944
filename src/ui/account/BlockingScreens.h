#pragma once

#include <QLabel>
#include <QTimer>
#include <string>

#include "ui/account/AccountServices.h"
#include "ui/controls/HV8YellowButton.h"
#include "ui/main/MainContainerProtocol.h"

namespace hv::ui {

// Common look: a title, a description and up to two buttons.
class BlockingScreen : public QWidget, public MainContainerChild {
    Q_OBJECT
  public:
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* descriptionLabel() const { return descriptionLabel_; }

  protected:
    BlockingScreen(AccountServices services, QWidget* parent);
    HV8YellowButton* addMainButton();
    HV8ClearButton* addSecondButton();

    AccountServices services_;
    QLabel* titleLabel_;
    QLabel* descriptionLabel_;
};

// The tunnel is dead or the kill switch is on: explains it, with the last connection error, and unblocks.
class KillswitchViewController : public BlockingScreen {
    Q_OBJECT
  public:
    explicit KillswitchViewController(AccountServices services, QWidget* parent = nullptr);
    HV8YellowButton* unblockButton() const { return unblockButton_; }
    const QString errorPlaceholder = QStringLiteral("{error}");
    const QString descriptionText;
    void unblockAction();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    HV8YellowButton* unblockButton_;
};

// Too many connect attempts: counts the seconds down and asks the router to decide again when it is over.
class RatelimitedViewController : public QWidget, public MainContainerChild {
    Q_OBJECT
  public:
    explicit RatelimitedViewController(AccountServices services, QWidget* parent = nullptr);
    QLabel* messageLabel() const { return messageLabel_; }
    const QTimer& countdownTimer() const { return countdownTimer_; }
    void tick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    AccountServices services_;
    QLabel* messageLabel_;
    QTimer countdownTimer_;
};

class ConnectionIssueViewController : public BlockingScreen {
    Q_OBJECT
  public:
    static constexpr int connectionTab = 3;
    explicit ConnectionIssueViewController(AccountServices services, QWidget* parent = nullptr);
    HV8YellowButton* actionButton() const { return actionButton_; }
    void checkConnectionAction();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    HV8YellowButton* actionButton_;
};

class UpdateViewController : public BlockingScreen {
    Q_OBJECT
  public:
    explicit UpdateViewController(AccountServices services, QWidget* parent = nullptr);
    HV8YellowButton* actionButton() const { return actionButton_; }
    void updateAction();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    HV8YellowButton* actionButton_;
};

// Sign-in refused because the account's device limit is reached. Holds the failed sign-in's credentials for
// the reset, and wipes them when the screen goes.
class MaximumDevicesViewController : public BlockingScreen, public MaximumDevicesCredentials {
    Q_OBJECT
  public:
    explicit MaximumDevicesViewController(AccountServices services, QWidget* parent = nullptr);
    ~MaximumDevicesViewController() override;
    HV8YellowButton* actionButton() const { return actionButton_; }
    HV8ClearButton* openAccountButton() const { return openAccountButton_; }
    std::string username;
    std::string password;
    void setCredentials(const std::string& username, const std::string& password) override {
        this->username = username;
        this->password = password;
    }
    void resetDevicesAction();
    void openAccountAction();
    // Overwrites and empties the held credentials.
    void clearCredentials();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    HV8YellowButton* actionButton_;
    HV8ClearButton* openAccountButton_;
};

}  // namespace hv::ui
