#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret/SecretStore.h"

namespace hv::api::APIv1 {

// The API client's own writer of the account-token item: one generic-password item per service, in the
// layout the application's keychain reads (label = bundle name or "VPN App", comment "requires user
// interaction"), in the process's SecretStore. Nothing is cached and nothing is logged; a failed update is
// written to standard output as "Keychain error: " and the store's reason, which never holds the secret.
//
// A write never removes the item it replaces before the new one is stored: a failed write leaves the
// previous account and password readable.
class Keychain {
  public:
    struct Credentials {
        std::string account;
        std::string password;
    };

    static constexpr std::string_view requiresUserInteractionComment = "requires user interaction";

    // Updates the service's item to this account and password, or adds one when the service has none.
    static SecretStatus setPassword(const std::string& service, const std::string& account,
                                    const std::string& password);
    // Gives the first item of the service the new account and password and marks it again; its label
    // stays. notFound when the service has no item.
    static SecretStatus updateItem(const std::string& service, const std::string& account,
                                   const std::string& password);
    // updateItem for writers that report failed writes their own way: `reportWriteFailure` hears a failed
    // write or removal (a missing or unlistable item is only returned).
    static SecretStatus replaceFirstItem(const std::string& service, const std::string& account,
                                         const std::string& password,
                                         const std::function<void(const SecretStatus&)>& reportWriteFailure);
    // Removes every item of the service; failures are ignored.
    static void remove(const std::string& service);
    // The first item of the service; none when missing, unreadable, or the password is not UTF-8.
    static std::optional<Credentials> get(const std::string& service);
    static bool exists(const std::string& service) { return get(service).has_value(); }

    // The bundle name, or "VPN App" without one.
    static std::string itemLabel();
};

}  // namespace hv::api::APIv1
