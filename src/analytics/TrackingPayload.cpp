/*
 * Maps payload enums to their wire texts and back through one constant table per enum. A case's
 * numeric value is its index in the table: rawValue() indexes with it, and the FromRawValue
 * functions search the table and cast the found position back to the enum. The order of a table is
 * therefore part of its meaning, and swapping two texts would silently swap what the cases report.
 * The tables are constant, so the functions share no mutable state.
 */
#include "analytics/TrackingPayload.h"

#include <array>
#include <cstddef>

namespace hv::analytics {
namespace {

// Raw texts indexed by the case's value, which runs from 0 without gaps.
template <class E, std::size_t N>
std::string_view textOf(const std::array<std::string_view, N>& texts, E value) {
    // at() checks the range: a number cast to the enum without a matching table entry throws
    // std::out_of_range instead of reading past the table.
    return texts.at(static_cast<std::size_t>(value));
}

// Linear search for an exact match; the position found becomes the enum value. No table repeats a
// text, so parsing the result of rawValue() gives the same case back.
template <class E, std::size_t N>
std::optional<E> parse(const std::array<std::string_view, N>& texts, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == raw) return static_cast<E>(i);
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 6> connectionTypes = {
    "automatic", "specific-country", "specific-city", "specific-server", "specific-service", "dedicated-IP"};
// Position decides, not spelling: "favorites" is at index 8, so it parses to
// ConnectionSource::favourities, and that case is sent as "favorites".
constexpr std::array<std::string_view, 10> connectionSources = {
    "autostart",     "main-connect-button", "for-downloading",  "all-servers", "hotspot-protection",
    "for-streaming", "error-screen",        "hibernate-screen", "favorites",   "manage-dedicated-ip"};
// The case none travels as "null", so the text "none" does not parse as a feature, although it
// does as a SelectedProtection.
constexpr std::array<std::string_view, 6> connectionFeatures = {
    "null", "Anti-Malware", "Anti-Tracking", "Ad-Blocker", "HTTPSEverywhere", "Compressor"};
constexpr std::array<std::string_view, 5> selectedProtections = {"none", "always", "once", "never", "ignore"};
// The two texts follow different styles, so neither can be derived from its case name:
// autoAppLaunch is "launch_app" and autoConnectOnStartup is "Connect on startup".
constexpr std::array<std::string_view, 2> trackingFeatures = {"launch_app", "Connect on startup"};
constexpr std::array<std::string_view, 3> uiModes = {"Unknown", "Compact", "Detailed"};
// Irregular wording and capitals, as in "EMail", are part of the wire text; correcting them would
// change what is sent and stop the old text from parsing.
constexpr std::array<std::string_view, 7> signupFailReasons = {"Unknown",
                                                               "Passwords Do Not Match",
                                                               "Username/email Already Exists",
                                                               "Password Do Not Meet Minimum Req",
                                                               "Privacy Policy Not Accepted",
                                                               "Terms & Conditions Not Accepted",
                                                               "EMail Do Not Meet Minimum Req"};
// These texts are close to those of connectionSources but not interchangeable: "All servers"
// parses here to index 5, contextItemAllServers, while "all-servers" parses only as a
// ConnectionSource.
constexpr std::array<std::string_view, 18> objectClickedSources = {"Yellow expand button",
                                                                   "Choose best server",
                                                                   "Advanced context item",
                                                                   "Dedicated IP Servers",
                                                                   "Favorites",
                                                                   "All servers",
                                                                   "For downloading",
                                                                   "For streaming",
                                                                   "Connection features",
                                                                   "Startup rules",
                                                                   "Smart rules",
                                                                   "Expand server list",
                                                                   "Set favorite",
                                                                   "Refer a friend",
                                                                   "My account",
                                                                   "Settings",
                                                                   "Search",
                                                                   "Remove favorite"};

}  // namespace

// The overloads below return views of string literals, which stay valid for the whole run, so
// callers may keep them without copying. The argument's type selects the table, which matters
// where tables share a text, as UiMode and SignupFailReason do with "Unknown".
std::string_view rawValue(ConnectionType value) {
    return textOf(connectionTypes, value);
}
std::string_view rawValue(ConnectionSource value) {
    return textOf(connectionSources, value);
}
std::string_view rawValue(ConnectionFeatures value) {
    return textOf(connectionFeatures, value);
}
std::string_view rawValue(SelectedProtection value) {
    return textOf(selectedProtections, value);
}
std::string_view rawValue(TrackingFeature value) {
    return textOf(trackingFeatures, value);
}
std::string_view rawValue(UiMode value) {
    return textOf(uiModes, value);
}
std::string_view rawValue(SignupFailReason value) {
    return textOf(signupFailReasons, value);
}
std::string_view rawValue(ObjectClickedSource value) {
    return textOf(objectClickedSources, value);
}

// Return types cannot be overloaded in C++, so each parser carries its enum in its name, unlike
// rawValue(). The template argument must belong to the same enum as the table: the compiler does
// not check the pairing, and a wrong table would yield cases of the right type with the wrong
// meaning.
std::optional<ConnectionType> connectionTypeFromRawValue(std::string_view raw) {
    return parse<ConnectionType>(connectionTypes, raw);
}
std::optional<ConnectionSource> connectionSourceFromRawValue(std::string_view raw) {
    return parse<ConnectionSource>(connectionSources, raw);
}
// Called by featuresEnabled() for each stored text: "Ad-Blocker" is found at index 3 and gives
// adBlocker, while "ad-blocker" gives no value and is skipped there.
std::optional<ConnectionFeatures> connectionFeaturesFromRawValue(std::string_view raw) {
    return parse<ConnectionFeatures>(connectionFeatures, raw);
}
std::optional<SelectedProtection> selectedProtectionFromRawValue(std::string_view raw) {
    return parse<SelectedProtection>(selectedProtections, raw);
}
std::optional<TrackingFeature> trackingFeatureFromRawValue(std::string_view raw) {
    return parse<TrackingFeature>(trackingFeatures, raw);
}
std::optional<UiMode> uiModeFromRawValue(std::string_view raw) {
    return parse<UiMode>(uiModes, raw);
}
std::optional<SignupFailReason> signupFailReasonFromRawValue(std::string_view raw) {
    return parse<SignupFailReason>(signupFailReasons, raw);
}
// For example, "Search" is found at index 16 and becomes ObjectClickedSource::search; passing that
// case to rawValue() returns "Search" again.
std::optional<ObjectClickedSource> objectClickedSourceFromRawValue(std::string_view raw) {
    return parse<ObjectClickedSource>(objectClickedSources, raw);
}

}  // namespace hv::analytics
