#pragma once

#include <optional>
#include <string>

#include "platform/secret/SecretStore.h"

namespace hv::api {

// Secrets stored under text keys, all in one service of the process's SecretStore: the item of a key has
// the key as its account, serviceIdentifier as its service and serviceName as its label. Nothing is cached
// and nothing is logged.
//
// Storing a key replaces its item in place: a failed write leaves the previous value readable.
class SimpleKeychain {
  public:
    // The item kinds of the platform's keychain. Only generic passwords have a counterpart in the secret
    // store; the other kinds are refused with invalidArgument and read as none.
    enum class SecClass : int {
        internetPassword = 0,
        genericPassword = 1,
        certificate = 2,
        identity = 3,
        key = 4,
    };

    // Keeps both values; the store is not touched.
    SimpleKeychain(std::string serviceIdentifier, std::string serviceName);
    virtual ~SimpleKeychain() = default;

    const std::string& serviceIdentifier() const { return serviceIdentifier_; }
    const std::string& serviceName() const { return serviceName_; }

    virtual SecretStatus remove(const std::string& key, SecClass secClass = SecClass::genericPassword);
    virtual SecretStatus setData(const std::string& data, const std::string& key,
                                 SecClass secClass = SecClass::genericPassword);
    // The text's bytes through setData(); true exactly when they were stored.
    virtual bool setString(const std::string& text, const std::string& key,
                           SecClass secClass = SecClass::genericPassword);
    // none when absent or not UTF-8.
    virtual std::optional<std::string> string(const std::string& key,
                                              SecClass secClass = SecClass::genericPassword);
    virtual std::optional<std::string> data(const std::string& key,
                                            SecClass secClass = SecClass::genericPassword);

  private:
    std::string serviceIdentifier_;
    std::string serviceName_;
};

}  // namespace hv::api
