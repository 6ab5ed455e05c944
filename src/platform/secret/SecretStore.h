#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv {

// One generic-password item: addressed by (service, account), carrying a secret of arbitrary bytes and two
// descriptive texts.
struct SecretItem {
    std::string service;
    std::string account;
    std::string secret;  // raw bytes, not necessarily UTF-8
    std::string label;
    std::string comment;
};

enum class SecretError : int {
    none = 0,
    notFound = 1,
    unavailable = 2,      // no store answers (bus gone, keyring locked and not unlockable)
    invalidArgument = 3,  // a text attribute that is not UTF-8
    failed = 4,           // the store refused or an I/O error
};

struct SecretStatus {
    SecretError code = SecretError::none;
    std::string message;  // human-readable reason; empty on success

    bool ok() const { return code == SecretError::none; }
    static SecretStatus success() { return {}; }
};

struct SecretList {
    std::vector<SecretItem> items;  // oldest first
    SecretStatus status;
};

// The user's secret store. Every operation is synchronous and safe from any thread.
//
// write() creates the item or replaces secret, label and comment of the existing one in place; it never
// deletes before writing, so a failed write leaves the previous item as it was.
class SecretStore {
  public:
    virtual ~SecretStore() = default;

    // None when the item is missing or the store cannot be read.
    virtual std::optional<SecretItem> read(const std::string& service, const std::string& account) = 0;
    // Every item of the service, oldest first; an empty list when there is none.
    virtual SecretList list(const std::string& service) = 0;
    virtual SecretStatus write(const SecretItem& item) = 0;
    // notFound when there was no such item.
    virtual SecretStatus remove(const std::string& service, const std::string& account) = 0;
    // Removes every item of the service; success also when there was none.
    virtual SecretStatus removeAll(const std::string& service) = 0;
    // Short name of the backend for diagnostics ("secret-service", "file").
    virtual std::string backendName() const = 0;

    // The process's store: the Secret Service when one answers on the session bus, else the file store under
    // the application's data folder. Chosen once, on first use.
    static SecretStore& shared();
    // Replaces the shared store (tests); null restores the automatic choice on next use.
    static void setShared(std::shared_ptr<SecretStore> store);

    // A stable opaque reference to an item that a consumer (the VPN layer) can hand on and later resolve
    // into the item with resolve(). It names the item, it does not contain the secret.
    static std::string persistentReference(const std::string& service, const std::string& account);
    std::optional<SecretItem> resolve(const std::string& reference);
    struct ReferenceParts {
        std::string service;
        std::string account;
    };
    static std::optional<ReferenceParts> parseReference(const std::string& reference);
};

// True when `text` is well-formed UTF-8.
bool isValidUtf8(const std::string& text);

}  // namespace hv
