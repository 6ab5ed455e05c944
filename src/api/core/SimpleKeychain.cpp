/*
 * Maps each operation on a key to one call on the shared SecretStore, after turning away other
 * item kinds before the store is reached. The text methods go through the virtual data methods, so
 * overriding setData() or data() also changes what setString() and string() do.
 */
#include "api/core/SimpleKeychain.h"

namespace hv::api {
namespace {
SecretStatus unsupported() {
    return {SecretError::invalidArgument, "only generic passwords are kept"};
}
}  // namespace

SimpleKeychain::SimpleKeychain(std::string serviceIdentifier, std::string serviceName)
    : serviceIdentifier_(std::move(serviceIdentifier)), serviceName_(std::move(serviceName)) {}

SecretStatus SimpleKeychain::remove(const std::string& key, SecClass secClass) {
    if (secClass != SecClass::genericPassword) return unsupported();
    return SecretStore::shared().remove(serviceIdentifier_, key);
}

SecretStatus SimpleKeychain::setData(const std::string& data, const std::string& key, SecClass secClass) {
    if (secClass != SecClass::genericPassword) return unsupported();
    // Written over the old item rather than after deleting it, so a refused write keeps the stored value.
    return SecretStore::shared().write({serviceIdentifier_, key, data, serviceName_, ""});
}

bool SimpleKeychain::setString(const std::string& text, const std::string& key, SecClass secClass) {
    // Reduces the status to a bool, so the reason for a failed write is lost; setData() gives it.
    return setData(text, key, secClass).ok();
}

std::optional<std::string> SimpleKeychain::string(const std::string& key, SecClass secClass) {
    auto bytes = data(key, secClass);
    // Bytes stored through setData() need not be text; where this gives none for them, data()
    // still returns them.
    if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
    return bytes;
}

std::optional<std::string> SimpleKeychain::data(const std::string& key, SecClass secClass) {
    if (secClass != SecClass::genericPassword) return std::nullopt;
    auto item = SecretStore::shared().read(serviceIdentifier_, key);
    if (!item) return std::nullopt;
    return std::move(item->secret);
}

}  // namespace hv::api
