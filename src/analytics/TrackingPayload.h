/*
 * Declares enums whose cases are reported as fixed texts, with a pair of conversions for each and
 * for ConnectionType. The explicit numbers index the text tables in TrackingPayload.cpp, so they
 * must run from 0 without gaps. A new case takes the next number, and its text goes at the same
 * position in the table, whose declared size grows by one.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/ConnectionType.h"
#include "foundation/StreamingPortalData.h"

namespace hv::analytics {

// Values that travel to the analytics service as their raw texts, exactly as written. Parsing compares the
// whole text, case-sensitively; any other text gives no value.

enum class ConnectionSource : int {
    autostart = 0,
    mainConnectButton = 1,
    forDownloading = 2,
    allServers = 3,
    hotspotProtection = 4,
    forStreaming = 5,
    errorScreen = 6,
    hibernateScreen = 7,
    // Sent as "favorites"; the spelling of the case name never reaches the wire.
    favourities = 8,
    manageDedicatedIP = 9,
};

// The numeric order also sets the order in which featuresEnabledText() lists features, since it
// walks a std::set of them.
enum class ConnectionFeatures : int {
    // An ordinary member with the text "null": the set {none} is written as "null", while an empty
    // set gives an empty text.
    none = 0,
    antiMalware = 1,
    antiTracking = 2,
    adBlocker = 3,
    httpsEverywhere = 4,
    compressor = 5,
};

// A case none differs from having no value: TrackingDefaults holds this enum in an optional, where
// an empty optional means nothing was recorded.
enum class SelectedProtection : int { none = 0, always = 1, once = 2, never = 3, ignore = 4 };

enum class TrackingFeature : int { autoAppLaunch = 0, autoConnectOnStartup = 1 };

enum class UiMode : int { unknown = 0, compact = 1, detailed = 2 };

enum class SignupFailReason : int {
    unknown = 0,
    passwordMismatch = 1,
    usernameExists = 2,
    passwordRequirementsNotMet = 3,
    privacyPolicyNotAccepted = 4,
    termsNotAccepted = 5,
    emailRequirementsNotMet = 6,
};

// Some cases differ only in where the click happened: contextItemFavorites (4) is sent as
// "Favorites", setFavoriteButton (12) as "Set favorite" and removeFavoriteButton (17) as "Remove
// favorite".
enum class ObjectClickedSource : int {
    expandButton = 0,
    chooseBestServerButton = 1,
    advancedContextItem = 2,
    dedicatedIPServers = 3,
    contextItemFavorites = 4,
    contextItemAllServers = 5,
    contextItemDownloading = 6,
    contextItemStreaming = 7,
    contextItemConnectionFeatures = 8,
    contextItemStartupRules = 9,
    contextItemSmartRules = 10,
    expandServerList = 11,
    setFavoriteButton = 12,
    contextItemReferFriend = 13,
    myAccount = 14,
    settings = 15,
    search = 16,
    removeFavoriteButton = 17,
};

// Throws std::out_of_range for a number outside the enum's table.
std::string_view rawValue(ConnectionType value);
std::string_view rawValue(ConnectionSource value);
std::string_view rawValue(ConnectionFeatures value);
std::string_view rawValue(SelectedProtection value);
std::string_view rawValue(TrackingFeature value);
std::string_view rawValue(UiMode value);
std::string_view rawValue(SignupFailReason value);
std::string_view rawValue(ObjectClickedSource value);

// An unknown text gives nullopt and not a default case, so the caller decides on the fallback.
std::optional<ConnectionType> connectionTypeFromRawValue(std::string_view raw);
std::optional<ConnectionSource> connectionSourceFromRawValue(std::string_view raw);
std::optional<ConnectionFeatures> connectionFeaturesFromRawValue(std::string_view raw);
std::optional<SelectedProtection> selectedProtectionFromRawValue(std::string_view raw);
std::optional<TrackingFeature> trackingFeatureFromRawValue(std::string_view raw);
std::optional<UiMode> uiModeFromRawValue(std::string_view raw);
std::optional<SignupFailReason> signupFailReasonFromRawValue(std::string_view raw);
std::optional<ObjectClickedSource> objectClickedSourceFromRawValue(std::string_view raw);

}  // namespace hv::analytics
