#pragma once

#include <memory>

#include "api/model/User.h"

namespace hv {

// The feature-flag experiments of the signed-in user, as the settings object holds them.
class ExperimentsHandle {
  public:
    virtual ~ExperimentsHandle() = default;
    // Shuts the feature manager down; its result is ignored.
    virtual void shutdown() = 0;
};

// Builds the experiments of a user; the analytics layer implements it and installs it at launch. It takes
// the installation id from the keychain store HVConstants::featureManagerKeychainService.
class ExperimentsFactory {
  public:
    virtual ~ExperimentsFactory() = default;
    // Null when the experiments cannot be built.
    virtual std::shared_ptr<ExperimentsHandle> makeExperimentation(const api::User& user) = 0;
};

}  // namespace hv
