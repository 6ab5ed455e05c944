#pragma once

namespace hv::analytics::TrackingKeys {

// Preference keys the tracking layer keeps, spelled as stored (misspellings included).
inline constexpr const char* connectionAttemptsTotal = "connectionAttemptsTotal";
inline constexpr const char* totalSuccesfullConnections = "totalSuccesfullConnections";
inline constexpr const char* totalUnsuccesfullConnections = "totalUnsuccesfullConnections";
inline constexpr const char* appVersion = "appVersion";
inline constexpr const char* appLaunches = "appLaunches";
inline constexpr const char* clientFirstStart = "clientFirstStart";
// The install-attribution click id, written by the application shell.
inline constexpr const char* clickId = "cid";

}  // namespace hv::analytics::TrackingKeys
