#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hv::connection {

// One Wi-Fi interface as the watcher sees it. `security` uses the numbering the rules' security test expects:
// 0 none, 1 WEP, 2 WPA Personal, 3 WPA Personal mixed, 4 WPA2 Personal, 5 Personal, 6 dynamic WEP,
// 7 WPA Enterprise, 8 WPA Enterprise mixed, 9 WPA2 Enterprise, 10 Enterprise, 11 WPA3 Personal,
// 12 WPA3 Enterprise, 13 WPA3 transition, 14 OWE, 15 OWE transition, -1 unknown.
struct WifiInterface {
    std::string name;
    std::optional<std::string> ssid;
    std::optional<std::string> bssid;
    int security = -1;
};

// The machine's Wi-Fi.
class WifiClient {
  public:
    virtual ~WifiClient() = default;
    // None when the system gives no interface list.
    virtual std::optional<std::vector<WifiInterface>> interfaces() = 0;
    virtual std::optional<WifiInterface> interfaceWithName(const std::string& name) = 0;
    // `handler` gets the name of an interface whose SSID changed, on any thread. False when the changes
    // cannot be watched.
    virtual bool startMonitoringSsidChanges(std::function<void(const std::string& name)> handler) = 0;
    // Runs `done` once the client knows the machine's Wi-Fi (its first answer, which may be that there is
    // none): at once when it does already, later on the thread of the client's answers otherwise.
    virtual void whenAnswered(std::function<void()> done) { done(); }
};

}  // namespace hv::connection
