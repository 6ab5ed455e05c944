#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analytics/PkgInstallerData.h"
#include "analytics/Tracker.h"
#include "api/core/API.h"
#include "foundation/Settings.h"
#include "log/OrvoLogger.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "shell/ApiPage.h"
#include "shell/AppPorts.h"
#include "shell/LocationListHandler.h"
#include "shell/Locations.h"

namespace hv::app {

class NetworkProtection;

// Start-up activities that hold the first popover back.
enum class AppActivity : int { launching = 0, onboarding = 1, initializingVpnManager = 2 };

// The application delegate: owns the long-lived objects, runs the start-up sequence, signs in with the stored
// token, refreshes the service status, turns connect and disconnect requests into work for the connection
// manager, serves the location lists and gates quitting. Main queue only.
class AppDelegate : public LocationListHandler {
  public:
    static constexpr const char* tokenKeychainService = "com.halvanelabs.halvanemac.token";
    static constexpr std::chrono::seconds defaultQuitFlushCap{3};
    static constexpr std::chrono::seconds defaultUnaskedQuitCap{10};

    // What the delegate works with. Unset members fall back to the process-wide instances where there are
    // some, and to "not available" where the platform piece is optional (no updater, no banners, ...).
    struct Environment {
        api::API* api = nullptr;
        Settings* settings = nullptr;
        UserDefaults* defaults = nullptr;
        NotificationCenter* center = nullptr;
        MainQueue* queue = nullptr;
        std::shared_ptr<analytics::Tracker> tracker;
        std::shared_ptr<ConnectionControl> connection;
        std::function<std::shared_ptr<Statusbar>()> makeStatusbar;
        std::shared_ptr<BannerPresenter> banners;
        std::shared_ptr<QuitAlertPresenter> quitAlert;
        std::shared_ptr<SoftwareUpdater> updater;
        std::shared_ptr<CrashReporting> crashReporter;
        std::shared_ptr<UserNotificationCenter> userNotifications;
        std::shared_ptr<LoginScreen> loginScreen;
        // Install attribution: the resource "<host>/v2/feedback" and the session it is asked through.
        std::string attributionUrl;
        std::shared_ptr<HttpSession> attributionSession;
        // The analytics collection endpoint of both channels.
        std::string analyticsBaseUrl;
        std::string crashReportingDsn;
        // Called with true when the application may end, false when a pending quit is cancelled.
        std::function<void(bool terminate)> replyToApplicationShouldTerminate;
        // The longest wait for the analytics flush on quit; events not sent stay stored for the next run.
        Duration quitFlushCap = defaultQuitFlushCap;
        // The longest a quit nobody is asked about (applicationMustTerminate) takes, disconnect included.
        Duration unaskedQuitCap = defaultUnaskedQuitCap;
        // Each launch step's name, as it runs (tests and diagnostics).
        std::function<void(const std::string& step)> trace;
        // Where the installer's click-data file is looked for (null: the user's cache folder).
        std::optional<std::filesystem::path> cacheHome;
        // The Wi-Fi rules and the unsecured-network protection (none: no Wi-Fi rule runs after sign-in).
        NetworkProtection* networkProtection = nullptr;
        // Opens the feedback window, or brings the open one up (none: the menu item does nothing).
        std::function<void()> showFeedbackWindow;
        // Opens one of the provider's web pages in the default browser (none: the menu items do nothing).
        std::function<void(ApiPage page)> openPage;
    };

    explicit AppDelegate(Environment environment);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Launch (start-up sequence and tail).
    void applicationDidFinishLaunching();
    void setInActivity(bool inActivity, bool silent);
    void showPopoverAfterLaunch();
    void checkForUpdateOnFirstStart();
    // Removes an activity (the connection manager's end of initialising, the end of the launch sign-in).
    void removeActivity(AppActivity activity);
    void insertActivity(AppActivity activity);

    // Sign-in, status and sign-out.
    void loginWithKeychainData();
    void finishLaunchActivity();
    bool checkLoginData() override;
    void handleDeviceRemoved(const api::ApiError& error);
    void handleNotReachable(const api::ApiError& error);
    void updateStatus(const api::Result<api::Status>& result, std::function<void()> completion = nullptr);
    void statusTimerCallback();
    void saveUserLocation(const api::UserLocation& location);
    void updateUser(std::function<void(const api::Result<api::User>&)> completion = nullptr);
    void updateDefaultFavorites();
    void performLogin(const std::string& username, const std::string& password, bool resetDevices,
                      std::function<void(const api::Result<api::User>&)> completion);
    void performLogout();

    // Connect and disconnect.
    void performConnect(std::shared_ptr<AppLocation> location, ConnectionInitiator initiator) override;
    void performDisconnect(ConnectionControl::DisconnectCompletion completion = nullptr);
    void onConnectCompletion(const std::optional<ConnectFailure>& failure);

    // Menu actions, activity and quitting.
    void showPreferencesAction();
    void showAccountAction();
    void checkForUpdateAction();
    void logoutUserAction() { performLogout(); }
    void showFeedbackDialog();
    void showFaqAction();
    void showHelpAction();
    // True while the signed-in user's plan is free: the refer-a-friend offers are hidden then. False while
    // signed out.
    bool shouldHideReferAFriend() const;
    void applicationDidBecomeActive();
    void willEnterSleep();
    void didWakeFromSleep();
    void didRegisterForRemoteNotifications(const std::vector<unsigned char>& deviceToken);
    void didFailToRegisterForRemoteNotifications(const std::string& error);
    // Always answers "later": the answer follows through replyToApplicationShouldTerminate.
    void applicationShouldTerminate();
    // The end of the session or a service manager (SIGTERM), or Ctrl-C in the terminal (SIGINT): nobody is
    // asked. Quits as "Disconnect & Quit" does, also over a question already shown, and answers within
    // unaskedQuitCap whatever the disconnect and the flush do.
    void applicationMustTerminate();
    void applicationWillTerminate();

    // Location lists.
    void getCities(const std::string& countryCode, CitiesCompletion completion) override;
    void getCountries(CountriesCompletion completion) override;
    void getStreamingLocations(CountriesCompletion completion) override;
    void getDownloadingLocations(CountriesCompletion completion) override;

    // State read by screens and tests.
    bool inActivity() const { return inActivity_; }
    bool hasConnectionIssue() const { return hasConnectionIssue_; }
    // Each assignment of these two values is posted (object: the delegate), for the screens that follow them.
    static constexpr const char* hasConnectionIssueChanged = "AppDelegate.hasConnectionIssueChanged";
    static constexpr const char* lastConnectionErrorMessageChanged =
        "AppDelegate.lastConnectionErrorMessageChanged";
    void setHasConnectionIssue(bool value) {
        hasConnectionIssue_ = value;
        center_->post(hasConnectionIssueChanged, this);
    }
    const std::optional<std::string>& lastConnectionErrorMessage() const {
        return lastConnectionErrorMessage_;
    }
    void setLastConnectionErrorMessage(std::optional<std::string> message) {
        lastConnectionErrorMessage_ = std::move(message);
        center_->post(lastConnectionErrorMessageChanged, this);
    }
    const std::set<AppActivity>& currentActivities() const { return currentActivities_; }
    bool didFinishLaunching() const { return didFinishLaunching_; }
    const std::shared_ptr<Statusbar>& appStatusbar() const { return appStatusbar_; }
    const std::shared_ptr<Timer>& statusTimer() const { return statusTimer_; }
    // The status item's icon as last set through the delegate; none without a status item.
    std::optional<connection::StatusIconState> statusIconState() const;
    void setStatusIconState(connection::StatusIconState state);
    NetworkProtection* networkProtection() const { return env_.networkProtection; }
    // Kept for the whole run; nothing of it is called.
    const analytics::InstallationTracker& installationTracker() const { return installationTracker_; }
    const log::OrvoLogger& logger() const { return *logger_; }
    log::OrvoLogger& logger() { return *logger_; }
    bool reloadUser = false;
    std::shared_ptr<AppLocation> currentSelectedLocation;
    bool isRFC1918VulnerableNetworkDetected = false;
    api::API& api() const { return *api_; }
    Settings& settings() const { return *settings_; }
    ConnectionControl& vpnConnection() const { return *env_.connection; }

    // Texts the shell shows.
    static constexpr const char* deviceLoggedOutText =
        "You have been automatically logged out, as you've removed this device from your account.";
    static constexpr const char* checkLoginDataLastErrorText =
        "You have been logged out, because your authentication data could not be found.";
    static constexpr const char* expiredDIPConnectionText = "VPN connection failed: Dedicated IP is expired.";
    static constexpr const char* couldNotGetServerText = "VPN connection failed: could not get server.";
    static constexpr const char* noServersFoundText = "VPN connection failed: no servers found.";
    static constexpr const char* vpnConnectionMessageText =
        "VPN connection failed: error while trying to connect.";

  private:
    void step(const char* name);
    void currentActivitiesChanged();
    void configureEventChannels();
    void fetchInstallAttribution();
    void startupTail();
    std::string selectedProtocolRaw() const;
    api::APIProtocol selectedProtocol() const;
    void onLoginWithToken(const api::Result<api::User>& result);
    void notFoundRefresh(const api::Result<api::User>& result);
    void postVpnStatusDidChange();
    void dispatchConnect(const std::shared_ptr<AppLocation>& location, ConnectionInitiator initiator);
    void dedicatedIPCandidates(const std::shared_ptr<LocationDedicatedIP>& location,
                               ConnectionInitiator initiator);
    void generalConnectCompletion(const std::shared_ptr<AppLocation>& location, ConnectionInitiator initiator,
                                  api::Result<api::ServerList> result);
    void serverConnectCompletion(const std::shared_ptr<LocationServer>& location,
                                 ConnectionInitiator initiator,
                                 api::Result<std::shared_ptr<api::Server>> result);
    bool bannerBeforeConnect() const;
    void connectPastBanner(std::function<void()> connect);
    ConnectionControl::ConnectCompletion connectCompletion();
    void applyContentBlocking(api::Server& server) const;
    void flushAndTerminate();
    void answerTermination(bool terminate);
    bool listsBlocked() const;
    void handleListError(const api::ApiError& error);
    void countriesOfKind(api::ServerProfile kind, CountriesCompletion completion);

    Environment env_;
    api::API* api_;
    Settings* settings_;
    UserDefaults* defaults_;
    NotificationCenter* center_;
    std::shared_ptr<analytics::Tracker> tracker_;
    std::unique_ptr<log::OrvoLogger> logger_;
    analytics::InstallationTracker installationTracker_;

    bool isLoggingIn_ = false;
    bool inActivity_ = false;
    std::optional<std::string> lastConnectionErrorMessage_;
    std::shared_ptr<Statusbar> appStatusbar_;
    std::shared_ptr<Timer> statusTimer_;
    connection::StatusIconState statusIconState_ = connection::StatusIconState::normal;
    double statusTimerInterval_ = 0;
    bool hasConnectionIssue_ = false;
    std::set<AppActivity> currentActivities_{AppActivity::initializingVpnManager};
    bool didFinishLaunching_ = false;
    bool startupTailRan_ = false;
    bool terminationPending_ = false;
    bool mustTerminate_ = false;
    // The application was told it may end: later answers are not passed on.
    bool terminated_ = false;
    // Counts the connect requests and the stops: a step of a connect request that resumes after a wait (the
    // previous tunnel's stop, the server list, the banner) goes on only while its request is the latest word.
    std::uint64_t connectRequest_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    NotificationCenter::Token rateLimitedToken_, sleepToken_, wakeToken_;
};

}  // namespace hv::app
