/*
 * Keeps a single feedback window and connects it to the application through a host object filled
 * with callbacks. makeFeedbackHost() builds that host, and the opener then hooks its close
 * callback to learn when the window is gone. Both the settings and the delegate are held without
 * ownership and must outlive their users.
 */
#include "app/qt/FeedbackWindowOpener.h"

#include "analytics/Experimentation.h"
#include "foundation/HVConstants.h"
#include "shell/AppDelegate.h"

namespace hv::app {

FeedbackWindowOpener::FeedbackWindowOpener(Settings& settings, std::shared_ptr<ui::FeedbackHost> host)
    : settings_(settings), host_(std::move(host)) {
    auto closed = host_->feedbackWindowClosed;
    // Chains to the callback set earlier. window_ is cleared first, since QPointer resets itself
    // only on destruction; a show() after closing thus builds a new window. The host keeps this
    // opener's address, so the opener must outlive the window's closing.
    host_->feedbackWindowClosed = [this, closed] {
        window_ = nullptr;
        if (closed) closed();
    };
}

void FeedbackWindowOpener::show() {
    if (!window_)
        window_ = new ui::FeedbackWindowController(std::make_shared<ui::Feedback>(settings_, host_));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

std::shared_ptr<ui::FeedbackHost> makeFeedbackHost(const AppDelegate& delegate,
                                                   std::function<void(const QUrl&)> openUrl) {
    auto host = std::make_shared<ui::FeedbackHost>();
    const AppDelegate* app = &delegate;
    // The callbacks query the delegate when called, so a user who signs in later is still found.
    host->signedInUser = [app]() -> std::optional<ui::FeedbackHost::SignedInUser> {
        const auto user = app->api().user();
        if (!user) return std::nullopt;
        return ui::FeedbackHost::SignedInUser{user->username, user->id};
    };
    host->appLog = [app] { return app->logger().getLog(); };
    host->writeLog = [app](const std::filesystem::path& file) { app->logger().writeLog(file); };
    host->feedbackConfiguration = [app]() -> std::optional<analytics::FeedbackConfiguration> {
        const auto experiments = analytics::experimentation(app->settings().experiments());
        return experiments ? experiments->feedbackConfiguration() : std::nullopt;
    };
    host->openUrl = std::move(openUrl);
    host->zendeskUrl = HVConstants::helpDeskBaseUrl();
    return host;
}

}  // namespace hv::app
