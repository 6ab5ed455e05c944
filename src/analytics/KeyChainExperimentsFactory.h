#pragma once

#include <functional>
#include <memory>

#include "analytics/Experimentation.h"
#include "analytics/KeyChainInstallationSession.h"
#include "foundation/ExperimentionEnvironment.h"
#include "foundation/ExperimentsFactory.h"

namespace hv::analytics {

// What the settings object rebuilds the experiments with on every user change: the installation id comes
// from the feature manager's keychain store, and the bootstrap builds the flag client for it.
class KeyChainExperimentsFactory final : public ExperimentsFactory {
  public:
    using Bootstrap = std::function<std::shared_ptr<Experimentation>(SessionHandler&, const api::User&)>;

    explicit KeyChainExperimentsFactory(Bootstrap bootstrap) : bootstrap_(std::move(bootstrap)) {}

    std::shared_ptr<ExperimentsHandle> makeExperimentation(const api::User& user) override;

    // HVConstants::featureManagerKeychainService, labelled HVConstants::featureManagerKeychainName.
    static SimpleKeychain installationStore();

  private:
    Bootstrap bootstrap_;
};

// The flag service's mobile key of an environment.
const std::string& mobileKey(ExperimentionEnvironment environment);

}  // namespace hv::analytics
