#pragma once

#include <optional>
#include <string>

#include "platform/secret/SecretStore.h"

namespace hv::analytics {

// A key-value store in the user's secret store: one generic-password item per key (the account), all
// under one service identifier and labelled with the service name. Writes replace an item in place, so a
// failed write keeps the previous value.
class SimpleKeychain {
  public:
    SimpleKeychain(std::string serviceIdentifier, std::string serviceName)
        : serviceIdentifier_(std::move(serviceIdentifier)), serviceName_(std::move(serviceName)) {}

    const std::string& serviceIdentifier() const { return serviceIdentifier_; }
    const std::string& serviceName() const { return serviceName_; }

    // None when missing, unreadable or not UTF-8.
    std::optional<std::string> string(const std::string& key) const;
    // True exactly when the store took the value.
    bool set(const std::string& value, const std::string& key) const;
    SecretStatus remove(const std::string& key) const;

  private:
    std::string serviceIdentifier_;
    std::string serviceName_;
};

}  // namespace hv::analytics
