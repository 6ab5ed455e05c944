#pragma once

#include <set>
#include <string>

#include "analytics/TrackingPayload.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

namespace hv::analytics {

// The features stored under "featuresEnabled": {none} when the preference is absent or holds anything but
// texts; texts that name no feature are skipped.
std::set<ConnectionFeatures> featuresEnabled(const UserDefaults& defaults = UserDefaults::standard());
// The raw texts joined with ", "; the empty set gives the empty text.
std::string featuresEnabledText(const std::set<ConnectionFeatures>& features);

// "yyyy-MM-ddTHH:mm:ss" in UTC, with ASCII digits and a literal T whatever the user's locale.
std::string utcTimestamp(WallTime date);

// Removes "totalSecureHotspotsProtected" and "totalUnsecureHotspotsProtected" (nothing writes them any more).
void resetHotspotCounters(UserDefaults& defaults = UserDefaults::standard());

}  // namespace hv::analytics
