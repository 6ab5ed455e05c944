/*
 * Supplies the live answers behind the sources: status and user from the API facade, location and
 * install facts from the settings, the rest from the system. Each answer is looked up when asked
 * for, apart from the system version text, which is computed once. The table returned by shared()
 * can be changed, and a change holds for later readers.
 */
#include "analytics/TrackingSources.h"

#include <sys/utsname.h>

#include <ctime>
#include <fstream>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "api/core/API.h"
#include "foundation/Settings.h"
#include "platform/MainQueue.h"

namespace hv::analytics {
namespace {

std::int64_t systemGmtOffset(WallTime at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // Holds for the given moment, daylight saving included: with standard time one hour ahead of
    // GMT, a summer date can give 7200.
    return local.tm_gmtoff;
}

std::string prettyName() {
    std::ifstream file("/etc/os-release");
    std::string line;
    while (std::getline(file, line)) {
        // With start position 0, rfind() can match only at the line's beginning, so it serves as a
        // prefix test.
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        // The size test keeps a lone quote from counting as both ends; a quoted name loses just
        // its outer pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return "Linux";
}

// Settings::shared() stays bound to the preferences store that was standard when it was created; once the
// standard store has been replaced (tests do) it is not read through, so nothing reads a store that is gone.
const Settings* currentSettings() {
    const Settings& settings = Settings::shared();
    return &settings.defaults() == &UserDefaults::standard() ? &settings : nullptr;
}

}  // namespace

TrackingSources TrackingSources::application() {
    TrackingSources s;
    s.apiStatusLocation = []() -> std::optional<api::UserLocation> {
        const auto& status = api::API::shared().status();
        if (!status) return std::nullopt;
        return status->location;
    };
    s.signedInUser = [] { return api::API::shared().user(); };
    s.userLocation = [] {
        const auto* settings = currentSettings();
        return settings ? settings->userLocation() : api::UserLocation::unknown();
    };
    s.installCountry = []() -> std::optional<std::string> {
        const auto* settings = currentSettings();
        return settings ? settings->installCountry() : std::nullopt;
    };
    s.installTime = []() -> std::optional<WallTime> {
        const auto* settings = currentSettings();
        return settings ? settings->installTime() : std::nullopt;
    };
    s.daysSinceInstall = []() -> std::optional<std::int64_t> {
        const auto* settings = currentSettings();
        const auto days = settings ? settings->daysSinceInstall() : std::nullopt;
        if (!days) return std::nullopt;
        return *days;
    };
    s.gmtOffset = systemGmtOffset;
    return s;
}

TrackingSources& TrackingSources::shared() {
    static TrackingSources sources = application();
    return sources;
}

WallTime trackingNow() {
    // Falls back to the system clock while no main queue has been set up.
    return MainQueue::hasShared() ? MainQueue::shared().clock().now() : Clock::system().now();
}

std::string operatingSystemVersionString() {
    // A static local, so the file is read and uname() asked once per process; if uname() fails,
    // the kernel part is left out.
    static const std::string text = [] {
        utsname names{};
        std::string version = prettyName();
        if (::uname(&names) == 0) version += std::string(" (Kernel ") + names.release + ")";
        return version;
    }();
    return text;
}

std::optional<std::string> englishRegionName(const std::string& regionCode) {
    if (regionCode.empty()) return std::nullopt;
    const icu::Locale locale("", regionCode.c_str());
    icu::UnicodeString name;
    // The output language is fixed to English, so the user's own language doesn't change the
    // reported names.
    locale.getDisplayCountry(icu::Locale::getEnglish(), name);
    std::string text;
    name.toUTF8String(text);
    // ICU answers the code itself when it knows no name.
    if (text.empty() || text == regionCode) return std::nullopt;
    return text;
}

}  // namespace hv::analytics
