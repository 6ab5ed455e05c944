/*
 * Turns a POSIX locale name into a language and an optional region, falling back to English.
 */
#include "platform/Locale.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace hv {

LocaleInfo LocaleInfo::parse(const std::string& posixName) {
    LocaleInfo info{"en", std::nullopt};
    // Drops the encoding and modifier: "pt_br.UTF-8" becomes "pt_br", which then splits into "pt"
    // and "BR".
    std::string name = posixName.substr(0, posixName.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return info;
    const auto sep = name.find_first_of("_-");
    std::string language = name.substr(0, sep);
    if (language.size() < 2 || language.size() > 3 ||
        !std::all_of(language.begin(), language.end(), [](unsigned char c) { return std::isalpha(c); }))
        return info;
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    info.languageCode = language;
    if (sep != std::string::npos) {
        std::string region = name.substr(sep + 1);
        // Digits are allowed, so "es_419" keeps region "419". An unsuitable region is dropped
        // while the language stays.
        if (!region.empty() && region.size() <= 3 &&
            std::all_of(region.begin(), region.end(), [](unsigned char c) { return std::isalnum(c); })) {
            std::transform(region.begin(), region.end(), region.begin(),
                           [](unsigned char c) { return std::toupper(c); });
            info.regionCode = region;
        }
    }
    return info;
}

LocaleInfo LocaleInfo::current() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // A variable set to an empty string is skipped. The first non-empty one decides, even if
        // unusable: LC_ALL=C gives "en" whatever LANG says.
        if (const char* value = std::getenv(variable); value && *value) return parse(value);
    }
    return parse("C");
}

}  // namespace hv
