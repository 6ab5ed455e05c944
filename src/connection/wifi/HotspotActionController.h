#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connection/wifi/UserNotificationCenter.h"
#include "foundation/Hotspots.h"
#include "vpncore/VpnConnectionStatus.h"

namespace hv {
class Settings;
}

namespace hv::connection {

// What a Wi-Fi rule does to the application when it fires.
class HotspotRuleTarget {
  public:
    virtual ~HotspotRuleTarget() = default;
    virtual vpncore::VpnConnectionStatus vpnStatus() const = 0;
    // The analytics connection attempt of a rule connect (specific server, hotspot protection).
    virtual void trackHotspotConnectionAttempt() = 0;
    // A new Best location, initiated by a smart rule.
    virtual void connectToBestLocation() = 0;
    virtual void disconnect() = 0;
};

// The stored Wi-Fi rules ("wifiKnownHotspots") and the rule actions. Every operation reads the stored list,
// changes it and writes it back, on the main queue.
//
// The list is decoded entry by entry: an entry that does not decode (an unknown action from a newer version,
// a missing key) is skipped when reading and written back unchanged, so it never takes the other rules with
// it. A stored value that is not a list at all is copied to `unreadableListKey` before the first change
// replaces it.
class HotspotActionController {
  public:
    static constexpr const char* listKey = "wifiKnownHotspots";
    static constexpr const char* unreadableListKey = "wifiKnownHotspotsUnreadable";

    struct Dependencies {
        Settings* settings = nullptr;                       // required
        UserNotificationCenter* notifications = nullptr;    // none: the question is not sent
        std::function<bool(const Hotspot&)> isConnectedTo;  // none: never on the network
        HotspotRuleTarget* target = nullptr;                // none: rules are recorded, nothing acts
    };

    explicit HotspotActionController(Dependencies dependencies);

    void setIsConnectedTo(std::function<bool(const Hotspot&)> isConnectedTo) {
        deps_.isConnectedTo = std::move(isConnectedTo);
    }
    void setTarget(HotspotRuleTarget* target) { deps_.target = target; }

    // The decodable rules in stored order.
    std::vector<Hotspot> hotspots() const;

    // Appends the rule unless one with the same SSID and security is stored.
    void addHotspot(const Hotspot& hotspot);
    // Drops every rule with this SSID, whatever its security.
    void removeHotspot(const std::string& ssid);
    // Replaces the stored rule with the same SSID and security; stores nothing when there is none.
    void updateHotspot(const Hotspot& hotspot);
    // Records the network as a rule and, while the machine is still on it, carries its action out.
    void performAction(const Hotspot& hotspot);
    // The new-network question for the hotspot.
    void sendNotification(const Hotspot& hotspot, bool hasAction);

    static UserNotification question(const Hotspot& hotspot);

  private:
    struct Stored {
        bool readable = true;
        std::optional<nlohmann::json> value;  // as stored, when present
        nlohmann::json entries = nlohmann::json::array();
    };
    Stored read() const;
    void write(const Stored& stored, nlohmann::json entries);

    Dependencies deps_;
};

}  // namespace hv::connection
