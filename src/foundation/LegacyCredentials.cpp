/*
 * Moves a token and secret from the preferences into the keychain, and a client identifier to its
 * new key. `migrate` parses the pair with `read`, writes it, reads it back and only then clears
 * the old keys. An early return before that point leaves them in place, so a later call can try
 * again.
 */
#include "foundation/LegacyCredentials.h"

#include "foundation/HVConstants.h"
#include "foundation/Keychain.h"
#include "foundation/UserDefaultKeys.h"
#include "foundation/Uuid.h"
#include "platform/UserDefaults.h"

namespace hv {
namespace {
const std::string kToken(rawValue(UserDefaultKeys::hv5AuthToken));
const std::string kGuid(rawValue(UserDefaultKeys::hv5Guid));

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
    // "a@b@c" gives ("a", "b") and "a@" gives ("a", ""). Without a second "@", npos as the length
    // takes the rest of the text.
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
        // An identifier that does not convert is not carried over, but its old key is still
        // removed below.
        if (const auto uuid = canonicalUuidString(*guid)) {
            defaults.set(std::string(rawValue(UserDefaultKeys::clientIdentifier)), *uuid);
        }
    }
    removeLegacyKeys(defaults);
}

}  // namespace hv
