#include "foundation/LegacyCredentials.h"

#include <regex>

#include "foundation/HVConstants.h"
#include "foundation/Keychain.h"
#include "foundation/UserDefaultKeys.h"
#include "platform/UserDefaults.h"

namespace hv {
namespace {
const std::string kToken(rawValue(UserDefaultKeys::hv5AuthToken));
const std::string kGuid(rawValue(UserDefaultKeys::hv5Guid));

std::optional<std::string> canonicalUuid(const std::string& text) {
    static const std::regex kUuid(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$");
    if (!std::regex_match(text, kUuid)) return std::nullopt;
    std::string upper = text;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

void removeLegacyKeys(UserDefaults& defaults) {
    defaults.remove(kToken);
    defaults.remove(kGuid);
}
}  // namespace

std::optional<std::pair<std::string, std::string>> LegacyCredentials::read(UserDefaults& defaults) {
    const auto text = defaults.string(kToken);
    if (!text) return std::nullopt;
    const auto at = text->find('@');
    if (at == std::string::npos) return std::nullopt;
    const auto next = text->find('@', at + 1);
    return std::pair{text->substr(0, at),
                     text->substr(at + 1, next == std::string::npos ? next : next - at - 1)};
}

void LegacyCredentials::migrate(UserDefaults& defaults) {
    const auto pair = read(defaults);
    if (!pair) return;
    const std::string service = HVConstants::tokenKeychainService;
    if (Keychain::get(service)) {
        removeLegacyKeys(defaults);
        return;
    }
    Keychain::setPassword(service, pair->first, pair->second);
    const auto stored = Keychain::get(service);
    if (!stored || stored->account != pair->first || stored->password != pair->second) return;
    if (const auto guid = defaults.string(kGuid)) {
        if (const auto uuid = canonicalUuid(*guid)) {
            defaults.set(std::string(rawValue(UserDefaultKeys::clientIdentifier)), *uuid);
        }
    }
    removeLegacyKeys(defaults);
}

}  // namespace hv
