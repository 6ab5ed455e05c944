/*
 * Reads and writes credentials in the shared secret store. `setPassword` compares first and goes
 * on to `setPasswordRewriting` only on a difference; that one updates the first item and falls
 * back to `add` when there is none. `setAccountPassword` bypasses this chain and works on one
 * exact account. Writing an item sets a marker comment, which `requiresUserInteraction` looks for
 * and `resetRequiresUserInteraction` clears.
 */
#include "foundation/Keychain.h"

#include "log/Log.h"

namespace hv {
namespace {
SecretStore& store() {
    return SecretStore::shared();
}

// First means first in the order the store lists them. A failed listing and a service without
// items both come back as none.
std::optional<SecretItem> firstItem(const std::string& service) {
    auto listed = store().list(service);
    if (!listed.status.ok() || listed.items.empty()) return std::nullopt;
    return std::move(listed.items.front());
}

// Success is ignored here, so callers can pass on a status without checking it.
void logFailure(const SecretStatus& status) {
    if (!status.ok()) HV_LOG_ERROR("Keychain error: " + status.message);
}

SecretItem markedItem(const std::string& service, const std::string& account, const std::string& password,
                      std::string label) {
    // The initializer is positional: service, account, secret, label, comment.
    return {service, account, password, std::move(label),
            std::string(Keychain::requiresUserInteractionComment)};
}
}  // namespace

std::optional<Keychain::Reference> Keychain::persistentReference(const std::string& service) {
    auto item = firstItem(service);
    if (!item) return std::nullopt;
    return Reference{item->account, SecretStore::persistentReference(service, item->account)};
}

std::optional<std::string> Keychain::persistentReference(const std::string& service,
                                                         const std::string& account) {
    // The read serves only as an existence check, so that no reference is handed out for an item
    // that cannot be read.
    if (!store().read(service, account)) return std::nullopt;
    return SecretStore::persistentReference(service, account);
}

std::optional<std::string> Keychain::password(const std::string& service, const std::string& account) {
    auto item = store().read(service, account);
    if (!item || !isValidUtf8(item->secret)) return std::nullopt;
    return std::move(item->secret);
}

SecretStatus Keychain::add(const std::string& service, const std::string& account,
                           const std::string& password) {
    const auto status = store().write(markedItem(service, account, password, itemLabel()));
    logFailure(status);
    return status;
}

SecretStatus Keychain::updateItem(const std::string& service, const std::string& account,
                                  const std::string& password) {
    return api::APIv1::Keychain::replaceFirstItem(service, account, password, logFailure);
}

SecretStatus Keychain::setPassword(const std::string& service, const std::string& account,
                                   const std::string& password) {
    // An unreadable item compares as different and goes on to the rewrite. Returning early also
    // leaves the item's comment alone, so an item whose marker was cleared is not marked again by
    // storing the same credential.
    if (const auto stored = get(service);
        stored && stored->account == account && stored->password == password) {
        return SecretStatus::success();
    }
    return setPasswordRewriting(service, account, password);
}

SecretStatus Keychain::setPasswordRewriting(const std::string& service, const std::string& account,
                                            const std::string& password) {
    const auto status = updateItem(service, account, password);
    // Only notFound leads to `add`. After another failure the service may still have an item, and
    // adding would put a second one beside it.
    if (status.ok() || status.code != SecretError::notFound) return status;
    return add(service, account, password);
}

SecretStatus Keychain::setAccountPassword(const std::string& service, const std::string& account,
                                          const std::string& password) {
    const auto current = store().read(service, account);
    if (current && current->secret == password) return SecretStatus::success();
    // An existing item keeps its label; only a new one gets the default. The write sets the marker
    // comment again.
    const auto status =
        store().write(markedItem(service, account, password, current ? current->label : itemLabel()));
    logFailure(status);
    return status;
}

void Keychain::remove(const std::string& service, const std::string& account) {
    store().remove(service, account);
}

bool Keychain::requiresUserInteraction(const std::string& service) {
    const auto item = firstItem(service);
    return item && item->comment == requiresUserInteractionComment;
}

void Keychain::resetRequiresUserInteraction(const std::string& service) {
    auto listed = store().list(service);
    if (!listed.status.ok()) return;
    for (auto& item : listed.items) {
        // Items without a comment need no write. A comment of any other text is cleared too, not
        // just the marker. The whole item is written back, secret included, and a failed write is
        // logged without stopping the loop.
        if (item.comment.empty()) continue;
        item.comment.clear();
        logFailure(store().write(item));
    }
}

}  // namespace hv
