#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/model/Server.h"
#include "connection/ConnectionState.h"
#include "connection/StatusIconState.h"
#include "foundation/BannerZones.h"
#include "foundation/LocationProtocol.h"
#include "vpncore/ConnectionError.h"

namespace hv::app {

using connection::ConnectionInitiator;

// Why a connect request failed: a connection error of the VPN layer, or another failure described by text.
struct ConnectFailure {
    std::optional<vpncore::ConnectionError> connectionError;
    std::string description;
};

// What the shell asks of the connection manager.
class ConnectionControl {
  public:
    using ConnectCompletion = std::function<void(const std::optional<ConnectFailure>&)>;
    using DisconnectCompletion = std::function<void(const std::optional<std::string>& error)>;

    virtual ~ConnectionControl() = default;
    // Candidate servers of a location, in the order the API gave them.
    virtual void connect(const std::vector<std::shared_ptr<api::Server>>& servers,
                         std::shared_ptr<LocationProtocol> location, ConnectionInitiator initiator,
                         ConnectCompletion completion) = 0;
    // One chosen server.
    virtual void connect(std::shared_ptr<api::Server> server, std::shared_ptr<LocationProtocol> location,
                         ConnectionInitiator initiator, ConnectCompletion completion) = 0;
    virtual void disconnect(DisconnectCompletion completion) = 0;
    virtual bool isCurrentlyConnected() const = 0;
    // Called once when the VPN core has finished initialising (possibly at once).
    virtual void whenInitialized(std::function<void()> done) = 0;
    // The object this connection's "vpnStatusDidChange" notifications are posted with.
    virtual const void* statusPoster() const { return this; }
};

// The menu-bar object: status item, popover, windows. The tray issue gives the real one.
class Statusbar {
  public:
    virtual ~Statusbar() = default;
    virtual bool canShowPopover() const = 0;
    virtual void setCanShowPopover(bool value) = 0;
    virtual void setStatusButtonEnabled(bool enabled) = 0;
    virtual void setStatusIconState(connection::StatusIconState state) = 0;
    virtual void showPopover() = 0;
    // Brings the application up for a set-up step: the popover, unless the detached window is open or the
    // popover is already shown.
    virtual void openClient() = 0;
    virtual bool isDetachedWindowOpen() const = 0;
    // Opens the detached window in place of the popover, or closes it and brings the popover back.
    virtual void toggleDetachedWindow() {}
    // Opens the detached window on a left-menu item ("countryList", ...), or shows it in the open window.
    virtual void showInDetachedWindow(const std::string& item) { (void)item; }
    virtual void showPreferences(int tab) = 0;
    virtual void addKeepOpenRequester(const void* requester) = 0;
    virtual void removeKeepOpenRequester(const void* requester) = 0;
};

// In-app banners at their zones; the callback gets the close result's raw text ("ok", "cancel", ...).
class BannerPresenter {
  public:
    virtual ~BannerPresenter() = default;
    // The zone with its id as the caller read them from the current channel configuration.
    virtual void show(const BannerZones::BannerZone& zone,
                      std::function<void(const std::string& result)> onClose) = 0;
    // Closes the banners of that zone still open, each with the reason of a window closed from outside.
    virtual void close(BannerZones::Zone zone) = 0;
};

// The question asked before quitting with a connected tunnel; the answer is 1000 for "Disconnect & Quit" and
// 1001 for "Cancel".
class QuitAlertPresenter {
  public:
    static constexpr int disconnectAndQuit = 1000;
    static constexpr int cancel = 1001;
    virtual ~QuitAlertPresenter() = default;
    virtual void show(std::function<void(int response)> completion) = 0;
};

// Software updates from the current channel's feed.
class SoftwareUpdater {
  public:
    virtual ~SoftwareUpdater() = default;
    virtual void setFeedUrl(const std::optional<std::string>& url) = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    virtual void checkForUpdatesInBackground() = 0;
    virtual void checkForUpdates() = 0;
};

class CrashReporting {
  public:
    virtual ~CrashReporting() = default;
    virtual void start(const std::string& dsn) = 0;
};

// The desktop's user notifications, as far as the shell uses them.
class UserNotificationCenter {
  public:
    virtual ~UserNotificationCenter() = default;
    virtual void removeAllDeliveredNotifications() = 0;
};

// The login screen's pending error text (shown when its form is next shown).
class LoginScreen {
  public:
    virtual ~LoginScreen() = default;
    virtual void setPendingErrorText(const std::string& text) = 0;
};

}  // namespace hv::app
