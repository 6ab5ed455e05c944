#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv::analytics {

// The running system's version as three numbers: the distribution's version (VERSION_ID of os-release),
// or the kernel release when the distribution names none.
struct OperatingSystemVersion {
    std::int64_t majorVersion = 0;
    std::int64_t minorVersion = 0;
    std::int64_t patchVersion = 0;

    // "12.0.0"
    std::string versionString() const;

    static OperatingSystemVersion current();
    // Leading dot-separated numbers of a version text ("22.04" -> 22.4.0, "6.1.0-18-amd64" -> 6.1.0);
    // missing parts are 0.
    static OperatingSystemVersion parse(std::string_view text);
    // VERSION_ID of an os-release file's text, unquoted; empty when there is none.
    static std::string versionIdOf(std::string_view osRelease);
};

}  // namespace hv::analytics
