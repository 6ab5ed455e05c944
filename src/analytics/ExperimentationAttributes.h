#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/core/Date.h"
#include "api/model/User.h"
#include "foundation/TrackingProject.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/Locale.h"

namespace hv {
class Settings;
class UserDefaults;
}  // namespace hv

namespace hv::analytics {

// A user attribute for the feature-flag context: text, integer, Boolean, or a date (the cancellation date).
using ExperimentAttributeValue = std::variant<std::string, std::int64_t, bool, api::Date>;
// In the order they are built.
using ExperimentAttributes = std::vector<std::pair<std::string, ExperimentAttributeValue>>;

// What the attributes read besides the user record.
struct ExperimentationFacts {
    std::string osVersion;  // "major.minor.patch"
    LocaleInfo locale;
    BundleInfo bundle;
    TrackingProject::Event eventTracking = TrackingProject::Event::live;  // of the current channel
    std::int64_t appLaunches = 0;
    std::optional<std::int64_t> daysSinceInstall;
    std::int64_t connectionAttempts = 0;
    std::int64_t successfulConnections = 0;
    std::int64_t failedConnections = 0;
    WallTime now;

    // From the settings (channel, days since install), the preferences (launches and connection counters),
    // this machine and the bundle.
    static ExperimentationFacts current(const Settings& settings, const UserDefaults& defaults, WallTime now);
};

// The 22 attributes of a user, keys and order as the flag service expects them.
ExperimentAttributes experimentationAttributes(const api::User& user, const ExperimentationFacts& facts);
// The same with the facts of the running application (the shared settings and preferences, the main
// queue's clock).
ExperimentAttributes experimentationAttributes(const api::User& user);

// Whole days from a creation date "yyyy-MM-dd HH:mm:ss" (read in the local time zone) to `now`, counted on
// the local calendar; 0 when the text is no such date.
std::int64_t daysSinceCreated(std::string_view creationDate, WallTime now);

}  // namespace hv::analytics
