/*
 * Translates between preference keys and their stored texts through one table indexed by
 * enumerator value, and supplies the defaults to register.
 */
#include "foundation/UserDefaultKeys.h"

namespace hv {
namespace {
// Entry i is the text of the enumerator with value i, so both lists must keep the same order:
// value 24 is vpnProtocolIdentifier, stored as "vpnProtocolType". A missing entry would still
// compile and leave an empty text at the end.
constexpr std::array<std::string_view, 37> kTexts = {
    "lastLocation",
    "runAtStartUp",
    "favorites",
    "clientIdentifier",
    "installerDistinctId",
    "installTime",
    "installCountry",
    "checkForUpdates",
    "getBetaUpdates",
    "getAlphaUpdates",
    "privacySettingBlockContent",
    "environment",
    "batchSize",
    "connectOnStartUp",
    "wifiJoinSecureAction",
    "wifiJoinOpenAction",
    "wifiKnownHotspots",
    "appStartMode",
    "startUpDefaultNetwork",
    "autoAppLaunch",
    "leakProtection",
    "allowLocalNetworkAccess",
    "verboseLogging",
    "savedStartupApplication",
    "vpnProtocolType",
    "appLaunches",
    "DetachedWindowOrigin",
    "DetachedWindowSize",
    "userLocation",
    "connectedLocation",
    "lastConnectedLocation",
    "mtuUserOverride",
    "useFallbackApi",
    "Halvane_Auth_Token",
    "Halvane_GUID",
    "Halvane_RemoteSettings",
    "clientFirstStart",
};

std::array<UserDefaultKeys, 37> makeAll() {
    std::array<UserDefaultKeys, 37> all{};
    // Relies on the enumerators running from 0 to 36 without gaps.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<UserDefaultKeys>(i);
    return all;
}
}  // namespace

std::string_view rawValue(UserDefaultKeys key) {
    // A negative value becomes a huge index, so the single comparison below covers both ends of
    // the range.
    const auto index = static_cast<std::size_t>(key);
    return index < kTexts.size() ? kTexts[index] : std::string_view();
}

std::optional<UserDefaultKeys> userDefaultKeyFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        if (kTexts[i] == text) return static_cast<UserDefaultKeys>(i);
    }
    return std::nullopt;
}

const std::array<UserDefaultKeys, 37>& allUserDefaultKeys() {
    static const auto all = makeAll();
    return all;
}

nlohmann::json registeredUserDefaults() {
    // The two Wi-Fi numbers are WifiJoinAction raw values: 0 asks on open networks, 1 ignores
    // secure ones.
    return {
        {"checkForUpdates", true}, {"getBetaUpdates", false},   {"getAlphaUpdates", false},
        {"wifiJoinOpenAction", 0}, {"wifiJoinSecureAction", 1}, {"clientFirstStart", true},
    };
}

}  // namespace hv
