#pragma once

#include <optional>
#include <string>

namespace hv {

// The user's language and region from the POSIX locale variables (LC_ALL, then LC_MESSAGES, then LANG).
struct LocaleInfo {
    std::string languageCode;               // "en" when nothing usable is set
    std::optional<std::string> regionCode;  // upper case, "US"
    std::string identifier() const { return regionCode ? languageCode + "_" + *regionCode : languageCode; }

    static LocaleInfo current();
    // Parses "de_AT.UTF-8@euro" style names; "C" and "POSIX" give "en" with no region.
    static LocaleInfo parse(const std::string& posixName);
};

}  // namespace hv
