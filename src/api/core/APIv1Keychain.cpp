/*
 * Stores, replaces and reads one account and password per service through the shared SecretStore.
 * A write first tries to replace the first listed item and adds a new one only when the service
 * has none. The public update and the variant with its own failure report share replaceFirstItem,
 * so the order of writing and removing is decided in one place.
 */
#include "api/core/APIv1Keychain.h"

#include <cstdio>

#include "platform/BundleInfo.h"

namespace hv::api::APIv1 {
namespace {
SecretStore& store() {
    return SecretStore::shared();
}

void printFailure(const SecretStatus& status) {
    if (!status.ok()) std::printf("Keychain error: %s\n", status.message.c_str());
}
}  // namespace

std::string Keychain::itemLabel() {
    const auto& name = BundleInfo::main().name;
    return name.empty() ? "VPN App" : name;
}

SecretStatus Keychain::setPassword(const std::string& service, const std::string& account,
                                   const std::string& password) {
    const auto status = updateItem(service, account, password);
    // Any other failure keeps the stored item: removing it first would lose the signed-in token whenever
    // the store refuses a write.
    if (status.code != SecretError::notFound) return status;
    // Reached only when the service has no item, so this is where the label is chosen;
    // replacements carry over the label they find.
    return store().write(
        {service, account, password, itemLabel(), std::string(requiresUserInteractionComment)});
}

SecretStatus Keychain::updateItem(const std::string& service, const std::string& account,
                                  const std::string& password) {
    return replaceFirstItem(service, account, password, printFailure);
}

// Works on the first listed item only; further items of the service are left as they are.
SecretStatus Keychain::replaceFirstItem(const std::string& service, const std::string& account,
                                        const std::string& password,
                                        const std::function<void(const SecretStatus&)>& reportWriteFailure) {
    auto listed = store().list(service);
    // A failed listing must not look like notFound, or setPassword would go on to add an item
    // beside one it could not see.
    if (!listed.status.ok()) return listed.status;
    if (listed.items.empty()) return {SecretError::notFound, "item not found"};
    const SecretItem& current = listed.items.front();
    auto status = store().write(
        {service, account, password, current.label, std::string(requiresUserInteractionComment)});
    // A new account is a new item in the store: the old one goes only once its successor is stored.
    if (status.ok() && current.account != account) status = store().remove(service, current.account);
    if (!status.ok()) reportWriteFailure(status);
    // This is the status of the last store operation. When the removal of the old account fails,
    // the error is returned although the new item is already stored.
    return status;
}

void Keychain::remove(const std::string& service) {
    store().removeAll(service);
}

std::optional<Keychain::Credentials> Keychain::get(const std::string& service) {
    auto listed = store().list(service);
    if (!listed.status.ok() || listed.items.empty()) return std::nullopt;
    auto& item = listed.items.front();
    if (!isValidUtf8(item.secret)) return std::nullopt;
    return Credentials{std::move(item.account), std::move(item.secret)};
}

}  // namespace hv::api::APIv1
