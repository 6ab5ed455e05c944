/*
 * Runs the migration that moves a token and a GUID from the preferences into the keychain and the
 * client identifier. Each row gets a fresh directory, its own shared secret store and its own
 * preferences, then calls migrate() once. Afterwards the row checks whether the old token key is
 * still there, which account the keychain holds and which identifier was set. The rule under test
 * is that the old token goes only when the keychain has an item for the service.
 */
#include <gtest/gtest.h>

#include "foundation/Keychain.h"
#include "foundation/LegacyCredentials.h"
#include "platform/UserDefaults.h"
#include "platform/secret/FileSecretStore.h"
#include "support/TempDir.h"

namespace {

// Refuses every write, like a locked keyring.
struct RefusingStore : hv::SecretStore {
    // Finds nothing and refuses writes, so the migration sees no existing item and cannot create
    // one.
    std::optional<hv::SecretItem> read(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    hv::SecretList list(const std::string&) override { return {}; }
    hv::SecretStatus write(const hv::SecretItem&) override { return {hv::SecretError::failed, "locked"}; }
    hv::SecretStatus remove(const std::string&, const std::string&) override { return {}; }
    hv::SecretStatus removeAll(const std::string&) override { return {}; }
    std::string backendName() const override { return "refusing"; }
};

TEST(LegacyCredentials, MovesCredentialsOnlyOnceTheKeychainHoldsThem) {
    const std::string service = "com.halvanelabs.halvanemac.token";
    struct Row {
        const char* what;
        std::optional<std::string> token, guid;
        bool refuseWrites = false;
        bool existingItem = false;
        // True where the old token must survive: when it cannot be split, and when the keychain
        // did not take it.
        bool legacyKeysRemain;
        std::optional<std::string> account, clientIdentifier;
    } rows[] = {
        {"no at sign: nothing moves", "tokenonly", std::nullopt, false, false, true, std::nullopt,
         std::nullopt},
        {"two parts and a GUID", "tok@sec@extra", "0f8fad5b-d9cb-469f-a165-70867728950e", false, false, false,
         "tok", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"GUID not a UUID", "tok@sec", "nope", false, false, false, "tok", std::nullopt},
        {"keychain refuses: keys kept", "tok@sec", std::nullopt, true, false, true, std::nullopt,
         std::nullopt},
        {"token item exists: legacy deleted", "tok@sec", std::nullopt, false, true, false, "existing",
         std::nullopt},
    };
    // "tok@sec@extra" is split at the at signs into account "tok" and password "sec", and the
    // third part is ignored. The valid GUID arrives in upper case. "nope" sets no identifier, but
    // the token beside it still moves.
    for (const auto& row : rows) {
        hv::test::TempDir dir;
        if (row.refuseWrites) {
            hv::SecretStore::setShared(std::make_shared<RefusingStore>());
        } else {
            hv::SecretStore::setShared(std::make_shared<hv::FileSecretStore>(dir / "secrets.json"));
        }
        // Must come after setShared(), as it writes to the store installed just above, and before
        // migrate(), which has to find the item.
        if (row.existingItem) hv::Keychain::setPassword(service, "existing", "x");
        hv::UserDefaults defaults(dir / "prefs.json");
        if (row.token) defaults.set("Halvane_Auth_Token", *row.token);
        if (row.guid) defaults.set("Halvane_GUID", *row.guid);

        hv::LegacyCredentials::migrate(defaults);

        EXPECT_EQ(defaults.hasStoredValue("Halvane_Auth_Token"), row.legacyKeysRemain) << row.what;
        const auto item = hv::Keychain::get(service);
        EXPECT_EQ(item ? std::optional(item->account) : std::nullopt, row.account) << row.what;
        // Rows that expect "tok" are those in which the token was really moved, so the password is
        // checked for them alone.
        if (row.account == std::optional<std::string>("tok")) {
            EXPECT_EQ(item->password, "sec") << row.what;
        }
        EXPECT_EQ(defaults.string("clientIdentifier"), row.clientIdentifier) << row.what;
    }
    // The last store was built on a directory whose TempDir has gone out of scope, so it must not
    // stay installed for later tests.
    hv::SecretStore::setShared(nullptr);
}

}  // namespace
