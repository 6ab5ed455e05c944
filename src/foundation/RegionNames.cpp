/*
 * Looks up region names in ICU and remembers them for the life of the process. A code is first
 * brought to one normal form, so that "de" and "DE" share a cache entry, and only then looked up.
 * The cache is shared by all callers and guarded by a mutex.
 */
#include "foundation/RegionNames.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Locale.h"

namespace hv::RegionNames {
namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Two letters or three digits (UN M.49); ICU would turn any other text into a name-like echo.
std::optional<std::string> regionCodeOf(std::string_view text) {
    std::string code(text);
    if (code.size() == 2 && isAsciiLetter(code[0]) && isAsciiLetter(code[1])) {
        // Clearing bit 0x20 makes an ASCII letter upper case: 'd' (0x64) becomes 'D' (0x44). The
        // letter test above makes this valid.
        for (auto& c : code) c = static_cast<char>(c & ~0x20);
        return code;
    }
    if (code.size() == 3 &&
        std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return code;
    return std::nullopt;
}

std::string lookUp(const std::string& code, const std::string& localeId) {
    const icu::Locale region("und", code.c_str());
    icu::UnicodeString display;
    region.getDisplayCountry(icu::Locale(localeId.c_str()), display);
    std::string name;
    display.toUTF8String(name);
    // An echo of the code counts as no name; the comparison relies on the code being upper case
    // already.
    if (name.empty() || name == code) return {};
    return name;
}

}  // namespace

std::string name(std::string_view regionCode, const std::string& localeId) {
    const auto code = regionCodeOf(regionCode);
    if (!code) return {};
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::string> cache;
    std::pair<std::string, std::string> key{localeId, *code};
    {
        // The lock is released before the ICU call, so a slow lookup does not hold up other
        // threads.
        const std::lock_guard lock(mutex);
        if (const auto found = cache.find(key); found != cache.end()) return found->second;
    }
    auto found = lookUp(*code, localeId);
    const std::lock_guard lock(mutex);
    // Two threads may have looked up the same key; emplace keeps the first result and both return
    // it. Empty results are cached as well.
    return cache.emplace(std::move(key), std::move(found)).first->second;
}

std::string name(std::string_view regionCode) {
    // The locale is read once, at the first call; a later change of locale is not seen.
    static const std::string current = LocaleInfo::current().identifier();
    return name(regionCode, current);
}

}  // namespace hv::RegionNames
