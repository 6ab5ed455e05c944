#pragma once

#include <memory>
#include <optional>
#include <string>

#include "connection/wifi/HotspotActionController.h"
#include "connection/wifi/WifiClient.h"
#include "platform/Clock.h"

namespace hv {
class MainQueue;
class NotificationCenter;
class Settings;
class Timer;
}  // namespace hv

namespace hv::connection {

// Watches the machine's Wi-Fi: announces every SSID change ("kSSIDDidChangeNotification", the SSID as the
// "ssid" user-info value, absent without one) and, 10 s after a change to a network, hands that network's
// rule to the action controller. A newer change within the 10 s replaces the pending action; a change to no
// network leaves it pending. The client's callbacks may come from any thread; everything else runs on the
// main queue.
class HotspotStatusHelper {
  public:
    static constexpr const char* ssidDidChangeNotification = "kSSIDDidChangeNotification";
    static constexpr const char* ssidKey = "ssid";
    static constexpr Duration actionDelay = std::chrono::seconds(10);

    struct Dependencies {
        WifiClient* client = nullptr;                   // required
        HotspotActionController* controller = nullptr;  // required
        Settings* settings = nullptr;                   // required
        NotificationCenter* center = nullptr;           // none: the default centre
        MainQueue* queue = nullptr;                     // none: MainQueue::shared()
    };

    // Starts watching.
    explicit HotspotStatusHelper(Dependencies dependencies);
    ~HotspotStatusHelper();
    HotspotStatusHelper(const HotspotStatusHelper&) = delete;
    HotspotStatusHelper& operator=(const HotspotStatusHelper&) = delete;

    // Whether the SSID changes reach us.
    bool isMonitoring() const { return monitoring_; }
    // The network of the action timer, none when no action is pending.
    std::optional<Hotspot> pendingHotspot() const;

    std::optional<Hotspot> getHotspot(const WifiInterface& interface) const;
    // The network of the first interface that reports a BSSID.
    std::optional<Hotspot> getCurrentHotspot() const;
    // Whether some interface is on the hotspot's SSID with its security class.
    bool isConnected(const Hotspot& hotspot) const;
    // The timer's work: acts on the pending network (on the main queue) and clears the timer.
    void performHotspotAction();

    // Security numbers that make a network encrypted: 1-4 and 6-9.
    static HotspotSecurity securityClass(int security);

  private:
    struct State;
    void ssidDidChange(const std::string& interfaceName);
    MainQueue& queue() const;
    NotificationCenter& center() const;

    Dependencies deps_;
    std::shared_ptr<State> state_;
    bool monitoring_ = false;
};

}  // namespace hv::connection
