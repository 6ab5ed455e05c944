#pragma once

#include <optional>
#include <string>
#include <utility>

namespace hv {

class UserDefaults;

// Credentials that old versions kept in the preferences: "Halvane_Auth_Token" ("token@secret") and
// "Halvane_GUID" (the client identifier).
class LegacyCredentials {
  public:
    // (token, secret) from the first two parts of the text split at "@"; none with fewer than two parts.
    static std::optional<std::pair<std::string, std::string>> read(UserDefaults& defaults);

    // Moves the pair into the account-token keychain item and the GUID to "clientIdentifier". The legacy
    // keys are removed only once the item reads back, so a failed keychain write loses nothing; when the
    // keychain already holds a token item they are removed at once, since they would otherwise stay in the
    // clear for good.
    static void migrate(UserDefaults& defaults);
};

}  // namespace hv
