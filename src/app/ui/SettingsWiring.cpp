/*
 * Turns the screen context into the set of closures and pointers that the settings pages work
 * with, so the pages reach the application only through it. Most closures forward to the delegate
 * and do nothing when there is none; a few read the settings, the API or the VPN core instead. The
 * connection and debug tabs get a set of their own, built when the tab is opened. Signing out is
 * the one action with state: callers wait in a shared list until the sign-out notification
 * arrives.
 */
#include "app/ui/SettingsWiring.h"

#include <utility>
#include <vector>

#include <QDesktopServices>
#include <QUrl>
#include <cstdlib>

#include "analytics/Experimentation.h"
#include "api/model/Caches.h"
#include "app/qt/DefaultBrowser.h"
#include "app/qt/FeedbackWindowOpener.h"
#include "app/ui/SmartRulesWiring.h"
#include "connection/ApiConnectionCheckerDelegate.h"
#include "connection/ConnectionManager.h"
#include "feedback/FeedbackDeployment.h"
#include "foundation/Keychain.h"
#include "foundation/Settings.h"
#include "log/OrvoLogger.h"
#include "shell/AppDelegate.h"
#include "shell/CrashReporter.h"
#include "ui/account/AccountScreens.h"
#include "ui/feedback/Feedback.h"
#include "ui/settings/CheckConnectionViewController.h"
#include "ui/settings/DebugSettingsViewController.h"
#include "ui/settings/FeaturesSettingsViewController.h"
#include "ui/settings/SettingsTabViewController.h"
#include "ui/statusbar/Statusbar.h"

namespace hv::app {

ui::SettingsServices makeSettingsServices(const ui::ScreenContext& context) {
    ui::SettingsServices services;
    services.settings = context.settings;
    services.center = context.center;
    // The closures copy these raw pointers and own nothing, so the delegate and the API must
    // outlive the services. Null is allowed for both and is checked inside each closure.
    AppDelegate* delegate = context.delegate;
    api::API* api = context.api;
    services.isSignedIn = [api] { return api && api->user().has_value(); };
    services.makeAccountTab = [context](QWidget* parent) { return ui::makeAccountTab(context, parent); };
    services.checkForUpdates = [delegate] {
        if (delegate) delegate->checkForUpdateAction();
    };
    services.openPage = [](ApiPage page) { DefaultBrowser::openPage(page); };
    services.reportProblem = context.showFeedback;
    services.resetDetachedWindowFrame = [delegate] {
        if (!delegate) return;
        // The delegate hands out the status item by its general interface; only the popover kind
        // has a detached window, so for any other kind the cast gives null and nothing is reset.
        auto statusbar = std::dynamic_pointer_cast<ui::Statusbar>(delegate->appStatusbar());
        if (statusbar && statusbar->detachedContainer())
            statusbar->expandDetached(*statusbar->detachedContainer());
    };
    if (api) services.checkerApi = std::make_shared<connection::ApiConnectionCheckerDelegate>(*api);
    // Calling makeSettingsServices inside the closure, not while building this set, is what keeps
    // the nesting from recursing without end.
    services.makeConnectionTab = [context](QWidget* parent) -> QWidget* {
        return new ui::CheckConnectionViewController(makeSettingsServices(context), parent);
    };
    services.disconnect = [delegate] {
        if (delegate) delegate->performDisconnect();
    };
    services.loginWithKeychainData = [delegate] {
        if (delegate) delegate->loginWithKeychainData();
    };
    services.clearConnectionIssue = [delegate] {
        if (delegate) delegate->setHasConnectionIssue(false);
    };
    Settings* settings = context.settings;
    services.makeDebugTab = [context](QWidget* parent) -> QWidget* {
        return new ui::DebugSettingsViewController(makeSettingsServices(context), parent);
    };
    services.api = api;
    services.inMemoryLog = [delegate] { return delegate ? delegate->logger().getLog() : std::string(); };
    services.setVerboseLogging = [delegate](bool verbose) {
        if (!delegate) return;
        auto& logger = delegate->logger();
        // The setup call takes both values, so the current enabled state is passed back in and
        // only the level changes.
        logger.setup(logger.isEnabled(), verbose ? log::LogLevel::verbose : log::LogLevel::debug);
    };
    services.sendSupportReport = [delegate, settings](ui::SettingsServices::ReportCompletion done) {
        if (!delegate) return;
        auto& store = settings ? *settings : Settings::shared();
        auto model = std::make_shared<ui::Feedback>(
            store, makeFeedbackHost(*delegate, [](const QUrl& url) { QDesktopServices::openUrl(url); }));
        // Both callbacks capture the shared model, which keeps it alive after this closure
        // returns, through the collecting and the sending.
        model->collectDebugDataInBackground([model, done] {
            model->feedbackData->sendDebugData([model, done](std::optional<std::string> code,
                                                             std::optional<feedback::FeedbackError> error) {
                std::optional<std::string> reason;
                // An error with an empty message still gets a text, so a reason without a value
                // means that no error was reported.
                if (error)
                    reason = error->message.empty() ? std::string("The report service refused the report.")
                                                    : error->message;
                done(code, reason);
            });
        });
    };
    // Only scheme, host and port of the service address survive: one with the path /api/v2 and a
    // query loses both, then gets /report/ appended.
    const QUrl reportService(
        QString::fromStdString(feedback::FeedbackDeployment::current().reportServiceUrl));
    services.supportReportSite =
        reportService.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString()
            .toStdString() +
        "/report/";
    services.crash = [](const std::string& message) { app::fatalError(message); };
    // Those who wait for the sign-out to end; the observation lives as long as the services do.
    struct PendingLogout {
        NotificationCenter::Token observation;
        std::vector<std::function<void()>> waiting;
    };
    services.logout = [delegate, center = context.center,
                       pending = std::make_shared<PendingLogout>()](std::function<void()> done) {
        // Without a delegate no notification would follow, so the caller is answered at once.
        if (!delegate) return done();
        pending->waiting.push_back(std::move(done));
        // One observation serves all waiters: a second call made before the notification only
        // joins the list. It is registered before performLogout runs, so a notification posted
        // during that call is not missed.
        if (!pending->observation) {
            auto& notifications = center ? *center : NotificationCenter::defaultCenter();
            // The facade posts "UserDidLogout" once the service answered the sign-out.
            pending->observation = notifications.addObserver(
                "UserDidLogout", [weak = std::weak_ptr<PendingLogout>(pending)](const Notification&) {
                    auto self = weak.lock();
                    if (!self) return;
                    // The observation is dropped and the list emptied before the waiters run, so
                    // one that signs out again registers afresh and does not change the list being
                    // walked.
                    self->observation.reset();
                    for (auto& waiter : std::exchange(self->waiting, {})) waiter();
                });
        }
        delegate->performLogout();
    };
    services.deleteAccountToken = [] { Keychain::remove(AppDelegate::tokenKeychainService); };
    services.removeVpnProfile = [manager = context.manager] {
        // The cast gives null for a missing manager or another kind of core, and then there is no
        // profile to remove.
        if (auto* real =
                manager ? dynamic_cast<connection::RealVpnCore*>(&manager->vpnConnection()) : nullptr)
            real->core().removeProfile();
    };
    services.clearLocationCaches = [] { api::Caches::shared().clear(); };
    services.terminate = [delegate] {
        if (delegate) delegate->applicationShouldTerminate();
    };
    services.openUrl = [](const std::string& address) { DefaultBrowser::openUrl(address); };
    services.customLeakProtection = [settings]() -> std::optional<bool> {
        auto& store = settings ? *settings : Settings::shared();
        // No value means the experiments are not known, which the pages can tell apart from the
        // experiment being off.
        if (!store.experiments()) return std::nullopt;
        const auto experiments = analytics::experimentation(store.experiments());
        return experiments && experiments->customLeakProtection().isOn;
    };
    return services;
}

QWidget* makeSettingsContent(const ui::ScreenContext& context, QWidget* parent) {
    return new ui::SettingsTabViewController(makeSettingsServices(context), parent);
}

// Null tells the caller that the item belongs to another group of screens, so it can go on
// looking.
QWidget* makeSettingsDetachedContent(const ui::ScreenContext& context, ui::ContextItemIdentifier item,
                                     QWidget* parent) {
    if (item == ui::ContextItemIdentifier::privacySettings)
        return new ui::FeaturesSettingsViewController(makeSettingsServices(context), parent);
    if (item == ui::ContextItemIdentifier::smartRules) return makeSmartRulesContent(context, parent);
    return nullptr;
}

}  // namespace hv::app
