/*
 * Finds the running system's version by picking the VERSION_ID line out of the os-release text and
 * parsing its leading numbers, with the kernel release from uname as fallback.
 */
#include "analytics/OperatingSystemVersion.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace hv::analytics {

std::string OperatingSystemVersion::versionString() const {
    return std::to_string(majorVersion) + "." + std::to_string(minorVersion) + "." +
           std::to_string(patchVersion);
}

OperatingSystemVersion OperatingSystemVersion::parse(std::string_view text) {
    std::int64_t parts[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
        std::int64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // From 1,000,000,000 on, further digits are consumed but not added, so a part stays
            // below 10,000,000,000 and cannot overflow.
            if (value < 1'000'000'000) value = value * 10 + (text[i] - '0');
            ++i;
        }
        parts[part] = value;
        // A trailing dot, as in "12.", is stepped over, and the digit check of the next round ends
        // the loop with 12.0.0.
        if (i >= text.size() || text[i] != '.') break;
        ++i;
    }
    return {parts[0], parts[1], parts[2]};
}

std::string OperatingSystemVersion::versionIdOf(std::string_view osRelease) {
    std::istringstream lines{std::string(osRelease)};
    std::string line;
    while (std::getline(lines, line)) {
        constexpr std::string_view prefix = "VERSION_ID=";
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        // The size test keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

OperatingSystemVersion OperatingSystemVersion::current() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) continue;
        std::stringstream text;
        text << file.rdbuf();
        const auto id = versionIdOf(text.str());
        // Only an empty id moves on to the next path.
        if (!id.empty()) return parse(id);
    }
    struct utsname names {};
    if (::uname(&names) == 0) return parse(names.release);
    return {};
}

}  // namespace hv::analytics
