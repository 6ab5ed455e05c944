#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/LoginItem.h"
#include "shell/ApiPage.h"

namespace hv {
class Settings;
class NotificationCenter;
class Reachability;
namespace analytics {
class TrackingEvent;
}
namespace connection {
class ConnectionCheckerApiDelegate;
}
namespace api {
class API;
}
namespace analytics {
class Tracker;
}
}  // namespace hv

namespace hv::ui {

// Which generation of the desktop platform the selectors and the General page behave for. This system always
// runs as the newest one; the older ones keep the pages' other branches reachable.
enum class PlatformGeneration { legacy, g10_14, g10_15, current };

// What the settings pages reach of the application. Members left empty do nothing (or use the process-wide
// instance where one is named).
struct SettingsServices {
    Settings* settings = nullptr;                // Settings::shared() when null
    NotificationCenter* center = nullptr;        // the default centre when null
    std::shared_ptr<const LoginItem> loginItem;  // LoginItem::current() when null
    PlatformGeneration generation = PlatformGeneration::current;

    // Whether a user is signed in (none: never).
    std::function<bool()> isSignedIn;
    // The pages the frame holds besides General; none: a plain page.
    std::function<QWidget*(QWidget*parent)> makeAccountTab, makeConnectionTab, makeDebugTab;
    // A user-initiated update check that answers in a window of its own; none: no updater.
    std::function<void()> checkForUpdates;
    std::function<void(app::ApiPage page)> openPage;
    std::function<void()> reportProblem;
    // Gives the open detached window its default frame again.
    std::function<void()> resetDetachedWindowFrame;
    // The leak-protection experiment: none before the experiments are set up.
    std::function<std::optional<bool>()> customLeakProtection;
    // The Connection page: the tester's API side and its network view (none: the system's), disconnecting
    // before a run, and what a passing run does.
    std::shared_ptr<connection::ConnectionCheckerApiDelegate> checkerApi;
    std::shared_ptr<const Reachability> reachability;
    std::function<void()> disconnect;
    std::function<void()> loginWithKeychainData;
    std::function<void()> clearConnectionIssue;
    // The Debug page. A report upload completes with the report's code, or with the failure's description.
    using ReportCompletion =
        std::function<void(std::optional<std::string> code, std::optional<std::string> error)>;
    api::API* api = nullptr;                      // API::shared() when null
    std::shared_ptr<analytics::Tracker> tracker;  // Tracker::shared() when null
    std::function<std::string()> inMemoryLog;
    // Sets the in-memory log's level up again: verbose, or debug (the files follow at the next launch).
    std::function<void(bool verbose)> setVerboseLogging;
    std::function<void(ReportCompletion)> sendSupportReport;
    // The support-report site; a report's code appended to it is the report's address.
    std::string supportReportSite;
    // Ends the application through its fatal-error path with this message.
    std::function<void(const std::string& message)> crash;
    // Signs out; `done` runs once the service answered.
    std::function<void(std::function<void()> done)> logout;
    std::function<void()> deleteAccountToken;
    std::function<void()> removeVpnProfile;
    std::function<void()> clearLocationCaches;
    std::function<void()> terminate;
    std::function<void(const std::string& url)> openUrl;
    // Sends an analytics event (none: TrackingEvent::track()).
    std::function<void(analytics::TrackingEvent& event)> track;

    Settings& settingsOrShared() const;
    NotificationCenter& centerOrDefault() const;
    // Read at each call: the autostart folder follows the environment.
    LoginItem loginItemOrCurrent() const;
    void send(analytics::TrackingEvent& event) const;
};

}  // namespace hv::ui
