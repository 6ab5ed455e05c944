/*
 * Stores each key as an account under one service identifier in the shared secret store. An
 * instance holds only its two names, so instances with the same identifier reach the same items.
 */
#include "analytics/SimpleKeychain.h"

namespace hv::analytics {

std::optional<std::string> SimpleKeychain::string(const std::string& key) const {
    auto item = SecretStore::shared().read(serviceIdentifier_, key);
    if (!item || !isValidUtf8(item->secret)) return std::nullopt;
    return std::move(item->secret);
}

bool SimpleKeychain::set(const std::string& value, const std::string& key) const {
    return SecretStore::shared().write(SecretItem{serviceIdentifier_, key, value, serviceName_, ""}).ok();
}

SecretStatus SimpleKeychain::remove(const std::string& key) const {
    return SecretStore::shared().remove(serviceIdentifier_, key);
}

}  // namespace hv::analytics
