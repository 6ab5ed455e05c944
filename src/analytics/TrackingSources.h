#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "api/model/User.h"
#include "api/model/UserLocation.h"
#include "platform/Clock.h"
#include "platform/Locale.h"

namespace hv::analytics {

// What the analytics layer reads of the application when it sends an event: from the start the API facade
// (API::shared()) and the settings (Settings::shared()); only the main screen's size is left for the
// application shell to set, as the analytics layer knows no screen. Tests set their own. An unset source
// counts as "absent". Read on the main thread only.
struct TrackingSources {
    struct ScreenSize {
        double width = 0;
        double height = 0;
    };

    // The location of the API facade's last service status.
    std::function<std::optional<api::UserLocation>()> apiStatusLocation;
    // The signed-in user held by the API facade.
    std::function<std::optional<api::User>()> signedInUser;
    std::function<std::optional<ScreenSize>()> mainScreenSize;
    // Settings: the stored user location ("UNKNOWN" when none), install facts, days since install.
    std::function<api::UserLocation()> userLocation;
    std::function<std::optional<std::string>()> installCountry;
    std::function<std::optional<WallTime>()> installTime;
    std::function<std::optional<std::int64_t>()> daysSinceInstall;
    std::function<LocaleInfo()> locale = [] { return LocaleInfo::current(); };
    // The current time zone's offset from GMT in seconds at the given moment.
    std::function<std::int64_t(WallTime)> gmtOffset;

    // The sources of the running application (every one but mainScreenSize), which shared() starts with.
    static TrackingSources application();
    static TrackingSources& shared();
};

// The time events and properties are stamped with: the main queue's clock (virtual in tests).
WallTime trackingNow();

// The operating system's human-readable version: the os-release name and the kernel release.
std::string operatingSystemVersionString();
// The English name of a region code ("DE" -> "Germany"); none when the code has no name.
std::optional<std::string> englishRegionName(const std::string& regionCode);

}  // namespace hv::analytics
