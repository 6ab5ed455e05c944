#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "vpncore/VPNProtocol.h"
#include "vpncore/VpnConnectionStatus.h"

namespace hv {
class Settings;
}
namespace hv::analytics {
class Experimentation;
}

namespace hv::connection {

// Looks for a local network outside the private ranges while the tunnel is up, after every SSID change and
// every tunnel status change, and posts its verdict: "kNonRFC1918NetworkDetected" (unsafe) or
// "kRFC1918ComplaintNetworkDetected" (safe), with the payload under the "payload" user-info key. Silent while
// the leak-protection experiment is off. Main queue only; the verdict's observers run before a check returns.
class RFC1918NetworkDetector {
  public:
    static constexpr const char* nonRFC1918NetworkDetected = "kNonRFC1918NetworkDetected";
    static constexpr const char* rfc1918ComplaintNetworkDetected = "kRFC1918ComplaintNetworkDetected";
    static constexpr const char* payloadKey = "payload";
    static constexpr const char* unknownSsid = "\u2014";

    struct RFC1918NetworkNotificationPayload {
        std::string ssidName;
        vpncore::VPNProtocol vpnProtocol = vpncore::VPNProtocol::ikev2;
    };

    struct Dependencies {
        Settings* settings = nullptr;          // required
        NotificationCenter* center = nullptr;  // none: the default centre
        // None: the experiments the settings hold.
        std::function<std::shared_ptr<analytics::Experimentation>()> experiments;
    };

    // Observes "kSSIDDidChangeNotification" and "VPN.statusChanged"; checks nothing yet.
    explicit RFC1918NetworkDetector(Dependencies dependencies);

    void checkForRFC1918VulnerableNetwork();

    const std::optional<std::string>& currentSSIDName() const { return currentSSIDName_; }
    vpncore::VpnConnectionStatus currentVpnStatus() const { return currentVpnStatus_; }
    vpncore::VPNProtocol currentProtocol() const { return currentProtocol_; }

  private:
    void ssidDidChange(const Notification& notification);
    void vpnStatusChanged(const Notification& notification);
    vpncore::VPNProtocol storedProtocol() const;
    NotificationCenter& nc() const;

    Dependencies deps_;
    std::optional<std::string> currentSSIDName_;
    vpncore::VpnConnectionStatus currentVpnStatus_ = vpncore::VpnConnectionStatus::disconnected;
    vpncore::VPNProtocol currentProtocol_;
    NotificationCenter::Token ssidToken_;
    NotificationCenter::Token statusToken_;
};

}  // namespace hv::connection
