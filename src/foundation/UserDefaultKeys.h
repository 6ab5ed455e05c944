#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv {

// Every preference key of the application, spelled exactly as stored (legacy capitalisation and prefixes
// included): the texts are what existing installations hold.
enum class UserDefaultKeys : int {
    lastLocation = 0,
    runAtStartUp,
    favorites,
    clientIdentifier,
    installerDistinctId,
    installTime,
    installCountry,
    checkForUpdates,
    getBetaUpdates,
    getAlphaUpdates,
    privacySettingBlockContent,
    environment,
    batchSize,
    connectOnStartUp,
    wifiJoinSecureAction,
    wifiJoinOpenAction,
    wifiKnownHotspots,
    appStartMode,
    startUpDefaultNetwork,
    autoAppLaunch,
    leakProtection,
    allowLocalNetworkAccess,
    verboseLogging,
    savedStartupApplication,
    vpnProtocolIdentifier,
    appLaunches,
    windowOrigin,
    windowSize,
    userLocation,
    connectedLocation,
    lastConnectedLocation,
    mtuUserOverride,
    useFallbackApi,
    hv5AuthToken,
    hv5Guid,
    hv5RemoteSettings,
    clientFirstStart,
};

// The key text of a case.
std::string_view rawValue(UserDefaultKeys key);
// The case whose key text equals `text` exactly (case-sensitive); none for any other text.
std::optional<UserDefaultKeys> userDefaultKeyFromRawValue(std::string_view text);
// Every case in declaration order.
const std::array<UserDefaultKeys, 37>& allUserDefaultKeys();

// The values registered at launch; they answer reads of absent keys and are never written to disk.
nlohmann::json registeredUserDefaults();

// Keys the settings object reads and writes by their literal text, outside the enumeration.
namespace SettingsKey {
inline constexpr const char* selectedProtocol = "selectedProtocol";
inline constexpr const char* lastUsedProtocol = "lastUsedProtocol";
inline constexpr const char* trackingConsent = "trackingConsent";
inline constexpr const char* trackingConsentStepFinished = "trackingConsentStepFinished";
inline constexpr const char* currentChannelConfiguration = "CurrentChannelConfiguration";
inline constexpr const char* experimentationEnvironment = "ExperimentationEnvironment";
inline constexpr const char* bannerSettings = "BannerSettings";
}  // namespace SettingsKey

}  // namespace hv
