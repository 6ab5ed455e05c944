#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/core/APIv1Keychain.h"
#include "platform/secret/SecretStore.h"

namespace hv {

// The application's credentials as generic-password items of the user's secret store, addressed by service
// and account. Items this store writes carry the bundle name as label and the comment "requires user
// interaction" until the user confirms keychain access (resetRequiresUserInteraction). Reads report every
// failure as none or false and log nothing; failed writes are logged as "Keychain error: " + the reason.
//
// Writes never delete before they write: a failed write leaves the previous item readable.
class Keychain {
  public:
    // The same items the API client writes at sign-in.
    using Credentials = api::APIv1::Keychain::Credentials;
    struct Reference {
        std::string account;
        std::string reference;  // opaque; resolved by SecretStore::resolve
    };

    static constexpr std::string_view requiresUserInteractionComment =
        api::APIv1::Keychain::requiresUserInteractionComment;

    // The first item of the service; none when missing, unreadable, or the password is not UTF-8.
    static std::optional<Credentials> get(const std::string& service) {
        return api::APIv1::Keychain::get(service);
    }
    static bool exists(const std::string& service) { return get(service).has_value(); }
    static std::optional<Reference> persistentReference(const std::string& service);
    static std::optional<std::string> persistentReference(const std::string& service,
                                                          const std::string& account);
    // The password of one item of the service; none when missing or not UTF-8.
    static std::optional<std::string> password(const std::string& service, const std::string& account);

    // Stores the one credential of a service: nothing is written when the first item already holds this
    // account and password; otherwise the first item is updated (it takes the new account) or, when the
    // service has none, an item is added. Returns what the store said.
    static SecretStatus setPassword(const std::string& service, const std::string& account,
                                    const std::string& password);
    // Updates the first item of the service to the new account and password, marking it again; notFound when
    // the service has no item. A changed account is written as a new item before the old one is removed.
    static SecretStatus updateItem(const std::string& service, const std::string& account,
                                   const std::string& password);
    // The VPN core's variant: always rewrites (and marks) the item, even when nothing changed.
    static SecretStatus setPasswordRewriting(const std::string& service, const std::string& account,
                                             const std::string& password);
    // Stores the item of exactly this account, leaving the service's other items alone (one item per
    // dedicated IP). Nothing is written when it already holds this password.
    static SecretStatus setAccountPassword(const std::string& service, const std::string& account,
                                           const std::string& password);

    // Removes every item of the service; failures are ignored.
    static void remove(const std::string& service) { api::APIv1::Keychain::remove(service); }
    // Removes the one item of this account.
    static void remove(const std::string& service, const std::string& account);

    static bool requiresUserInteraction(const std::string& service);
    static void resetRequiresUserInteraction(const std::string& service);

    // The bundle name, or "VPN App" without one.
    static std::string itemLabel() { return api::APIv1::Keychain::itemLabel(); }

  private:
    static SecretStatus add(const std::string& service, const std::string& account,
                            const std::string& password);
};

}  // namespace hv
