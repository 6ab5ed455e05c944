#pragma once

#include <mutex>

#include "platform/secret/SecretStore.h"

namespace hv {

// Items in the desktop's Secret Service (gnome-keyring, KWallet) through libsecret, in the default
// collection. Each item carries the attributes "service", "account" and "comment" under the application's
// own schema, so only this application's items are ever matched.
class SecretServiceStore final : public SecretStore {
  public:
    SecretServiceStore() = default;

    // True when a session bus is configured and the Secret Service on it answers (starting it by D-Bus
    // activation when it is activatable). Never launches a bus of its own.
    static bool isAvailable();

    std::optional<SecretItem> read(const std::string& service, const std::string& account) override;
    SecretList list(const std::string& service) override;
    SecretStatus write(const SecretItem& item) override;
    SecretStatus remove(const std::string& service, const std::string& account) override;
    SecretStatus removeAll(const std::string& service) override;
    std::string backendName() const override { return "secret-service"; }

  private:
    std::mutex mutex_;
};

}  // namespace hv
