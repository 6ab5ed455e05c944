/*
 * Declares the tracking properties as consecutive integers, with lookups from them to texts. The
 * values double as positions in the array of display names, so a property inserted or moved here
 * needs the same change there.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace hv::analytics {

// The per-event properties. Display name on the analytics channel; only three have an attribution key.
enum class CustomTrackingProperty : int {
    loginArea = 0,
    previousUiView,
    signupFailedAttempts,
    signupFailedReason,
    wifiProtectionUserSelection,
    secondsToEstablishConnection,
    secondsToFailConnection,
    secondsToConnectionTerminated,
    secondsToConnectionDropped,
    secondsToConnectionAborted,
    secondsToConnectionAutomaticallyReestablished,
    termsOfServiceAccepted,
    termsOfServiceTimestamp,
    cookiePolicyAccepted,
    cookiePolicyTimestamp,
    privacyPolicyAccepted,
    privacyPolicyTimestamp,
    serverFullCountry,
    serverFullService,
    serverFullIP,
    vpnProtocolSelected,
    vpnProtocolUsed,
    failReason,
    udpPingWorked,
    tcpPingWorked,
    error,
    dnsServer,
    advancedErrorData,
    errorData,
    ratingStars,
    clickSource,
    feature,
    trackingConsent,
};

// Must equal the last enumerator's value plus one, here 32 + 1. It sizes the name array: with more
// names than this the initialiser does not compile, with fewer the remaining names are silently
// empty.
inline constexpr std::size_t customTrackingPropertyCount = 33;
const std::array<CustomTrackingProperty, customTrackingPropertyCount>& allCustomTrackingProperties();

std::string_view name(CustomTrackingProperty property);
std::optional<std::string_view> feedbackKey(CustomTrackingProperty property);

}  // namespace hv::analytics
