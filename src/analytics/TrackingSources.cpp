#include "analytics/TrackingSources.h"

#include <sys/utsname.h>

#include <ctime>
#include <fstream>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/MainQueue.h"

namespace hv::analytics {
namespace {

std::int64_t systemGmtOffset(WallTime at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local.tm_gmtoff;
}

std::string prettyName() {
    std::ifstream file("/etc/os-release");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return "Linux";
}

}  // namespace

TrackingSources& TrackingSources::shared() {
    static TrackingSources sources = [] {
        TrackingSources s;
        s.gmtOffset = systemGmtOffset;
        return s;
    }();
    return sources;
}

WallTime trackingNow() {
    return MainQueue::hasShared() ? MainQueue::shared().clock().now() : Clock::system().now();
}

std::string operatingSystemVersionString() {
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
    locale.getDisplayCountry(icu::Locale::getEnglish(), name);
    std::string text;
    name.toUTF8String(text);
    // ICU answers the code itself when it knows no name.
    if (text.empty() || text == regionCode) return std::nullopt;
    return text;
}

}  // namespace hv::analytics
