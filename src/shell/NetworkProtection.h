#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "analytics/TrackingPayload.h"
#include "connection/unsecured/RFC19189ReConnectManager.h"
#include "connection/unsecured/RFC1918NetworkDetector.h"
#include "connection/unsecured/RFC1918NetworkNotification.h"
#include "connection/wifi/HotspotActionController.h"
#include "connection/wifi/HotspotStatusHelper.h"
#include "connection/wifi/NotificationDelegate.h"
#include "connection/wifi/WifiClient.h"

namespace hv {
class MainQueue;
class NotificationCenter;
class Settings;
namespace api {
class API;
}
}  // namespace hv

namespace hv::app {

class AppDelegate;

// The application's Wi-Fi rules and unsecured-network protection: the Wi-Fi watcher and its rule actions,
// the answers to the desktop notifications, the unsecured-network detector with its warning, and the
// reconnection after the warning's fix. Rules and warnings act on the application delegate once one is
// attached; before that (and after it is gone) they are recorded and nothing else happens. Main queue only.
class NetworkProtection {
  public:
    struct Dependencies {
        Settings* settings = nullptr;                                 // required
        connection::WifiClient* wifi = nullptr;                       // required
        connection::UserNotificationCenter* notifications = nullptr;  // none: no questions, no warnings
        api::API* api = nullptr;                                      // none: API::shared()
        NotificationCenter* center = nullptr;                         // none: the default centre
        MainQueue* queue = nullptr;                                   // none: MainQueue::shared()
        // The tunnel's status as the connection manager reports it (none: disconnected).
        std::function<vpncore::VpnConnectionStatus()> vpnStatus;
        // Whether the popover is on screen (none: never), which holds warnings back.
        std::function<bool()> isPopoverShown;
    };

    explicit NetworkProtection(Dependencies dependencies);
    ~NetworkProtection();
    NetworkProtection(const NetworkProtection&) = delete;
    NetworkProtection& operator=(const NetworkProtection&) = delete;

    void attach(AppDelegate* delegate) { delegate_ = delegate; }

    connection::HotspotActionController& hotspotActions() { return hotspotActions_; }
    connection::HotspotStatusHelper& wlanStatus() { return *wlanStatus_; }
    connection::RFC1918NetworkDetector& rfc1918NetworkDetector() { return *detector_; }
    connection::RFC1918NetworkNotification& rfc1918NetworkNotification() { return *warning_; }
    connection::RFC19189ReConnectManager& reconnectManager() { return *reconnectManager_; }
    // Acts on the rule of the Wi-Fi network the machine is on, as soon as the Wi-Fi client knows it.
    void applyCurrentNetworkRule();
    // What the unsecured-network screen changes of the application (its flag, the icon, the settings window).
    connection::UnsecuredNetworkShell& unsecuredNetworkShell();

  private:
    class RuleTarget;
    class Reconnection;
    class Shell;

    NotificationCenter& center() const;
    vpncore::VpnConnectionStatus vpnStatus() const;
    // The tracking texts of the location stored as connected; both empty when there is none.
    std::optional<analytics::StreamingPortalData> connectedLocationTrackingInfo() const;

    Dependencies deps_;
    AppDelegate* delegate_ = nullptr;
    std::unique_ptr<RuleTarget> ruleTarget_;
    std::unique_ptr<Reconnection> reconnection_;
    std::unique_ptr<Shell> shell_;
    connection::HotspotActionController hotspotActions_;
    std::unique_ptr<connection::HotspotStatusHelper> wlanStatus_;
    std::unique_ptr<connection::NotificationDelegate> notificationDelegate_;
    std::unique_ptr<connection::RFC1918NetworkDetector> detector_;
    std::unique_ptr<connection::RFC1918NetworkNotification> warning_;
    std::unique_ptr<connection::RFC19189ReConnectManager> reconnectManager_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hv::app
