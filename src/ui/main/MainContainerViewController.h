#pragma once

#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

#include "platform/NotificationCenter.h"
#include "ui/main/MainContainerProtocol.h"
#include "ui/main/ScreenFactory.h"

namespace hv::ui {

// The content of the status item's popover: decides which one screen it shows (a set-up or warning screen
// when the connection cannot work as it is, the sign-in screen when nobody is signed in, otherwise the
// update, rate-limit or main screen) whenever something that matters changes, and owns the settings menu.
// Every screen is made through ScreenFactory::shared() by its key; a key that makes nothing leaves the shown
// screen in place.
class MainContainerViewController : public QWidget, public MainContainerProtocol {
    Q_OBJECT
  public:
    using BeforeShow = std::function<void(QWidget*)>;

    explicit MainContainerViewController(const ScreenContext& context, QWidget* parent = nullptr);
    ~MainContainerViewController() override;

    void updateView() override;
    void showViewFor(const api::User& user) override;
    void showMainView() override;
    void showLoginView(const std::optional<std::string>& username, const std::optional<std::string>& password,
                       bool resetDevices) override;
    void showMaximumDevicesView(const std::string& username, const std::string& password) override;
    void showAllowKeychainAccessView() override;

    QWidget* showViewController(const std::string& storyboard, const std::string& identifier,
                                bool saveCurrent, const BeforeShow& beforeShow = nullptr);
    void showViewController(QWidget* controller, bool saveCurrent, const BeforeShow& beforeShow = nullptr);
    void showNormalIcon();
    // Schedules updateView() on a later turn of the event loop.
    void changeView();
    void toggleSettings();
    // Enables the item and fills "{appName}" in its title.
    bool validateMenuItem(QAction& item);

    const std::string& currentStoryboardID() const { return currentStoryboardID_; }
    QWidget* currentViewController() const { return currentViewController_; }
    // The screen on view (the activity screen is shown without becoming the current one).
    QWidget* shownViewController() const { return shownViewController_; }
    QWidget* containerView() const { return containerView_; }
    QMenu* settingsMenu() const { return settingsMenu_; }
    QPushButton* sendBetaFeddbackButton() const { return sendBetaFeddbackButton_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void viewDidAppear();
    void viewDidDisappear();
    void viewDidLayout();
    void setupBetaFeedbackButton();
    void buildSettingsMenu();

    ScreenContext context_;
    QWidget* containerView_ = nullptr;
    QPointer<QWidget> currentViewController_;
    QPointer<QWidget> shownViewController_;
    std::string currentStoryboardID_;
    QMenu* settingsMenu_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QPushButton* sendBetaFeddbackButton_ = nullptr;
    NotificationCenter::Token logoutToken_, updateToken_, activityToken_;
    NotificationCenter::Token connectionIssueObserver_, errorObserver_;
    bool appearanceObserver_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hv::ui
