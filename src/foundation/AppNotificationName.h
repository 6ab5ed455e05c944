/*
 * Gives the string spelling of application-wide notification names: an enum translated by one
 * function, and further names as plain C strings grouped by namespace.
 */
#pragma once

#include <string_view>

namespace hv {

// Application-wide notification names on the default notification center, spelled as the observers
// expect them (misspellings included).
enum class AppNotificationName : int {
    isLoggingInChanged = 0,
    vpnStatusDidChange,
    locationChanged,
    locationModified,
    inActivityChanged,
    vpnDidFinishInitializing,
};

// The strings are written out separately from the enumerators, so renaming an enumerator leaves
// the name that observers listen for unchanged.
constexpr std::string_view rawValue(AppNotificationName name) {
    switch (name) {
        case AppNotificationName::isLoggingInChanged:
            return "isLoggingInChanged";
        case AppNotificationName::vpnStatusDidChange:
            return "vpnStatusDidChange";
        case AppNotificationName::locationChanged:
            return "locationChanged";
        case AppNotificationName::locationModified:
            return "locationModified";
        case AppNotificationName::inActivityChanged:
            return "inActivityChanged";
        case AppNotificationName::vpnDidFinishInitializing:
            return "vpnDidFinishInitializing";
    }
    // Reached only for an integer cast to a value outside the enumerators; the result is an empty
    // view.
    return {};
}

namespace VPN {
// Unlike the enum's strings, these carry their group as a prefix inside the text.
inline constexpr const char* statusChanged = "VPN.statusChanged";
inline constexpr const char* protocolChanged = "VPN.protocolChanged";
}  // namespace VPN
namespace UI {
inline constexpr const char* updateNecesaey = "UI.updateNecesaey";
inline constexpr const char* errorOccured = "UI.errorOccured";
}  // namespace UI
namespace PrivacySettings {
inline constexpr const char* changed = "PrivacySettings.changed";
}  // namespace PrivacySettings

}  // namespace hv
