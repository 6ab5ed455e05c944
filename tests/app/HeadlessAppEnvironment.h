#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hv::test {

// Where a headless halvane-vpn started by a test finds its services.
struct HeadlessServices {
    std::string apiHost;      // the service emulator, "127.0.0.1:port"
    std::string otherHost;    // attribution, analytics, updates and crash reports, "127.0.0.1:port"
    std::string consumerKey;  // as the emulator checks them
    std::string consumerSecret;
    std::filesystem::path caBundle;  // the test PKI's root
    std::string systemBus;           // D-Bus addresses
    std::string sessionBus;
};

// The environment of a headless halvane-vpn (offscreen platform) on the given services, with its
// preferences, data, state and cache folders under `folder`.
inline std::vector<std::string> headlessAppEnvironment(const std::filesystem::path& folder,
                                                       const HeadlessServices& services) {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                    "DBUS_SYSTEM_BUS_ADDRESS=" + services.systemBus,
                                    "DBUS_SESSION_BUS_ADDRESS=" + services.sessionBus,
                                    "HALVANE_CONSUMER_KEY=" + services.consumerKey,
                                    "HALVANE_CONSUMER_SECRET=" + services.consumerSecret,
                                    "HALVANE_LIVE_API_HOST=" + services.apiHost,
                                    "HALVANE_DIP_API_HOST=" + services.apiHost,
                                    "HALVANE_CA_BUNDLE_PATH=" + services.caBundle.string(),
                                    "HALVANE_DEFAULT_META_PROXIES={}",
                                    "HALVANE_ATTRIBUTION_HOST=" + services.otherHost,
                                    "HALVANE_TRACKING_BASE_URL=https://" + services.otherHost + "/track",
                                    "HALVANE_UPDATES_HOST=" + services.otherHost,
                                    "HALVANE_CRASH_REPORTING_DSN=https://abc@" + services.otherHost + "/7"};
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        env.push_back(std::string(name) + "=" + (folder / name).string());
    return env;
}

}  // namespace hv::test
