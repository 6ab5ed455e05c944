// halvane-vpn: the tray application. main() makes the process-wide pieces, wires the real implementations
// together on the Qt event loop and hands over to the application delegate.
//
//   halvane-vpn [--quit-after SECONDS]
//
// Deployment values (API host, CA bundle, analytics and attribution hosts, ...) come from
// $XDG_CONFIG_HOME/com.halvanelabs.halvanemac/client.json or HALVANE_* environment variables. Without a tray
// (none is built yet, or no desktop), what the tray would show is written to standard output. SIGTERM (the
// session's end, a service manager) and SIGINT (Ctrl-C) quit without a question, disconnecting first, within
// a bound.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "analytics/AttributionEndpoint.h"
#include "analytics/Tracker.h"
#include "analytics/TrackingSources.h"
#include "api/core/ApiDeployment.h"
#include "app/qt/AppcastUpdater.h"
#include "app/qt/DefaultBrowser.h"
#include "app/qt/DisconnectQuitAlert.h"
#include "app/qt/FeedbackWindowOpener.h"
#include "app/qt/UpdateResultWindow.h"
#include "app/ui/BannerWiring.h"
#include "app/ui/DedicatedIPsWiring.h"
#include "app/ui/TrayWiring.h"
#include "connection/BandwidthMonitor.h"
#include "connection/ConnectionManager.h"
#include "connection/HelperTool.h"
#include "connection/PrivilegedHelperLink.h"
#include "foundation/HVConstants.h"
#include "log/Log.h"
#include "platform/qt/DBusBuses.h"
#include "platform/qt/DesktopNotificationCenter.h"
#include "platform/qt/LogindSleepWatcher.h"
#include "platform/qt/NetworkManagerWifiClient.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/systemvpn/SystemVpnConfiguration.h"
#include "shell/AppDelegate.h"
#include "shell/AppWiring.h"
#include "shell/CrashReporter.h"
#include "shell/DeliveredNotifications.h"
#include "shell/ManagerConnection.h"
#include "shell/NetworkProtection.h"
#include "ui/unsecured/UnsecuredNetworkScreens.h"
#include "vpncore/VpnCore.h"

using namespace hv;

namespace {

int gSignalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(gSignalPipe[1], &byte, 1);
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    // While the process is still single-threaded: a user the helper's installation added to its group, whose
    // session predates that, gets the group by a restart of the application.
    connection::HelperTool::relaunchWithGroupIfNeeded();
    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int quitAfterSeconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--quit-after") quitAfterSeconds = std::atoi(argv[i + 1]);
    }

    HVConstants::registerSecrets();
    app::applyDeploymentConfiguration();
    // Never destroyed: HTTP sessions of process-wide objects may still deliver answers onto it while the
    // process ends; the queue drops them once the event loop has stopped.
    auto* queue = new QtMainQueue;
    MainQueue::install(queue);

    auto& settings = Settings::shared();
    auto& api = api::API::shared();
    // Web pages opened with a sign-in token ask the API for it.
    app::DefaultBrowser::Environment browser;
    browser.requestAuthToken = [&api](app::DefaultBrowser::TokenCompletion done) {
        api.getAuthToken(std::move(done));
    };
    app::DefaultBrowser::setEnvironment(std::move(browser));
    // A configured CA bundle (a local collector in development) is trusted by the analytics uploads too.
    analytics::KPITrackerStorage trackerStorage;
    if (!api::ApiDeployment::caBundlePath().empty()) trackerStorage.session = app::serviceSession();
    auto tracker = std::make_shared<analytics::Tracker>(trackerStorage);
    app::installSharedInstances(settings, api, tracker);
    // The events' "$screen_width" and "$screen_height": the primary screen's size in logical pixels.
    analytics::TrackingSources::shared().mainScreenSize =
        []() -> std::optional<analytics::TrackingSources::ScreenSize> {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        const QRect frame = screen->geometry();
        return analytics::TrackingSources::ScreenSize{double(frame.width()), double(frame.height())};
    };

    // The connection: the VPN core (IKEv2 through the system VPN configuration, WireGuard through the
    // helper), the helper client and the manager, whose shell side forwards to the delegate.
    app::AppConnectionShell shell;
    vpncore::VpnCore::Dependencies coreDependencies;
    // The key registration at the VPN servers trusts what the application's own services trust: the system's
    // roots, or the configured CA bundle of a local deployment (the run command's emulator and peer).
    coreDependencies.httpSession = app::serviceSession();
    // charon through the helper, even for root: the helper starts charon where nothing else does and
    // enforces the tunnel's leak protection and MTU.
    std::shared_ptr<IpsecDaemon> ipsec = connection::HelperTool::shared().ikev2Daemon();
    coreDependencies.systemVpn =
        std::make_shared<SystemVpnConfiguration>(SystemVpnConfiguration::Options{{}, ipsec});
    connection::ConnectionManager::Dependencies managerDependencies;
    managerDependencies.core =
        connection::RealVpnCore::make(app::AppDelegate::tokenKeychainService, std::move(coreDependencies));
    managerDependencies.helper =
        std::make_shared<connection::PrivilegedHelperLink>(connection::HelperTool::shared());
    managerDependencies.shell = &shell;
    auto manager = std::make_unique<connection::ConnectionManager>(app::AppDelegate::tokenKeychainService,
                                                                   std::move(managerDependencies));
    connection::HelperTool::shared().callback().setTargetLookup([m = manager.get()] { return m; });
    connection::BandwidthMonitor::shared();
    LogindSleepWatcher sleepWatcher;

    // Wi-Fi rules from NetworkManager's view of the machine's Wi-Fi, questions and warnings as desktop
    // notifications, and the unsecured-network detection.
    NetworkManagerWifiClient wifi(DBusBuses::system());
    DesktopNotificationCenter desktopNotifications(DBusBuses::session());
    auto notifications = std::make_shared<app::DeliveredNotifications>(desktopNotifications);
    app::NetworkProtection::Dependencies protectionDependencies;
    protectionDependencies.settings = &settings;
    protectionDependencies.wifi = &wifi;
    protectionDependencies.notifications = notifications.get();
    protectionDependencies.api = &api;
    protectionDependencies.vpnStatus = [m = manager.get()] { return m->vpnStatus(); };
    protectionDependencies.isPopoverShown = [] {
        return app::DisconnectQuitAlert::visibleWindow(app::DisconnectQuitAlert::popoverName) != nullptr;
    };
    app::NetworkProtection protection(std::move(protectionDependencies));
    std::unique_ptr<app::FeedbackWindowOpener> feedbackWindow;

    auto updater = std::make_shared<app::AppcastUpdater>(app::serviceSession());
    updater->followChannel(settings);
    app::UpdateResultWindow::answerUserChecks(*updater);

    std::unique_ptr<app::AppDelegate> delegate;
    app::AppDelegate::Environment env;
    env.api = &api;
    env.settings = &settings;
    env.tracker = tracker;
    env.connection = std::make_shared<app::ManagerConnection>(*manager, shell);
    app::registerPopoverScreens();
    // The unsecured-network screen's fix changes the application's flag and reconnects.
    ui::registerUnsecuredNetworkScreens(ui::ScreenFactory::shared(), [&protection](const ui::ScreenContext&) {
        return ui::UnsecuredNetworkScreenServices{&protection.unsecuredNetworkShell(),
                                                  &protection.reconnectManager(), nullptr};
    });
    env.makeStatusbar = [&] {
        ui::ScreenContext context;
        context.delegate = delegate.get();
        context.manager = manager.get();
        context.api = &api;
        context.settings = &settings;
        context.showFaq = [&] { delegate->showFaqAction(); };
        context.showHelp = [&] { delegate->showHelpAction(); };
        context.showFeedback = [&] { delegate->showFeedbackDialog(); };
        return app::makeApplicationStatusbar(context, say);
    };
    auto banners = app::makeBannerPresenter([&] { return delegate.get(); });
    env.banners = banners;
    env.updater = updater;
    env.quitAlert = std::make_shared<app::QtQuitAlertPresenter>(
        [&]() -> app::Statusbar* { return delegate ? delegate->appStatusbar().get() : nullptr; });
    app::installDedicatedIPAlerts(settings.dedicatedIPs(), [&]() -> app::Statusbar* {
        return delegate ? delegate->appStatusbar().get() : nullptr;
    });
    env.userNotifications = notifications;
    env.loginScreen = app::makeLoginScreen();
    env.networkProtection = &protection;
    env.openPage = [](app::ApiPage page) { app::DefaultBrowser::openPage(page); };
    env.showFeedbackWindow = [&] {
        if (feedbackWindow) feedbackWindow->show();
    };
    env.crashReporter = std::make_shared<app::CrashReporter>(std::nullopt, app::serviceSession());
    env.crashReportingDsn = app::crashReportingDsn();
    env.attributionUrl = analytics::attributionFeedbackUrl();
    env.attributionSession = app::serviceSession();
    env.analyticsBaseUrl = HVConstants::trackingBaseUrl();
    env.replyToApplicationShouldTerminate = [&](bool terminate) {
        if (!terminate) return;
        delegate->applicationWillTerminate();
        // exit(), not quit(): the decision is taken, and quit() gives up when a window (a web page) refuses
        // to close.
        QCoreApplication::exit(0);
    };
    delegate = std::make_unique<app::AppDelegate>(std::move(env));
    shell.attach(delegate.get(), banners);
    feedbackWindow = std::make_unique<app::FeedbackWindowOpener>(
        settings, app::makeFeedbackHost(*delegate, [](const QUrl& url) { QDesktopServices::openUrl(url); }));

    // Quit requests from the session (SIGTERM) or the terminal (SIGINT): nobody there to answer a question.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
        auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &qt);
        QObject::connect(notifier, &QSocketNotifier::activated, [&] {
            char byte;
            [[maybe_unused]] auto ignored = ::read(gSignalPipe[0], &byte, 1);
            delegate->applicationMustTerminate();
        });
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }

    QTimer::singleShot(0, [&] {
        delegate->applicationDidFinishLaunching();
        if (!sleepWatcher.isWatching()) HV_LOG_INFO("No system bus: sleep and wake are not followed");
        if (quitAfterSeconds > 0)
            QTimer::singleShot(quitAfterSeconds * 1000, [&] { delegate->applicationShouldTerminate(); });
    });
    const int status = QApplication::exec();
    feedbackWindow.reset();
    delegate.reset();
    manager.reset();
    return status;
}
