#pragma once

#include <string>

#include "connection/unsecured/RFC19189ReConnectManager.h"
#include "connection/unsecured/RFC1918NetworkNotification.h"
#include "vpncore/VPNProtocol.h"

namespace hv {
class Settings;
class NotificationCenter;
}  // namespace hv

namespace hv::connection {

// The unsecured-network screen without its widgets: its texts for the protocol it was configured for and
// its two answers. "Ignore" only dismisses; the fix turns access to local devices off (and for WireGuard
// switches to IKEv2 with leak protection), opens the general settings and reconnects.
class RFC1918NetworkDetectionModel {
  public:
    static constexpr const char* shouldUpdateGeneralSettings = "ShouldUpdateGeneralSettings";

    RFC1918NetworkDetectionModel(Settings& settings, UnsecuredNetworkShell* shell,
                                 RFC19189ReConnectManager& reconnectManager,
                                 NotificationCenter* center = nullptr);

    void configure(vpncore::VPNProtocol protocol) { apiProtocol_ = protocol; }
    vpncore::VPNProtocol apiProtocol() const { return apiProtocol_; }

    std::string title() const { return "Unsecured Wi-Fi detected"; }
    std::string description() const;
    std::string fixTitle() const;
    std::string ignoreTitle() const { return "Ignore"; }

    // "Ignore".
    void dismiss();
    // The fix.
    void secureAndReconnect();

  private:
    void close();

    Settings& settings_;
    UnsecuredNetworkShell* shell_;
    RFC19189ReConnectManager& reconnectManager_;
    NotificationCenter* center_;
    vpncore::VPNProtocol apiProtocol_ = vpncore::VPNProtocol::ikev2;
};

}  // namespace hv::connection
