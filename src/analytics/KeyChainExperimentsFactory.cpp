/*
 * Builds the experiments object for a user by giving the stored bootstrap a session over the
 * feature manager's keychain store, and maps an environment to its mobile key.
 */
#include "analytics/KeyChainExperimentsFactory.h"

#include "foundation/HVConstants.h"

namespace hv::analytics {

SimpleKeychain KeyChainExperimentsFactory::installationStore() {
    return SimpleKeychain(HVConstants::featureManagerKeychainService,
                          HVConstants::featureManagerKeychainName);
}

std::shared_ptr<ExperimentsHandle> KeyChainExperimentsFactory::makeExperimentation(const api::User& user) {
    if (!bootstrap_) return nullptr;
    // The session lives on this stack frame and reaches the bootstrap by reference, so it is valid
    // only until the call returns.
    KeyChainInstallationSession session(installationStore());
    return bootstrap_(session, user);
}

const std::string& mobileKey(ExperimentionEnvironment environment) {
    switch (environment) {
        case ExperimentionEnvironment::test:
            return HVConstants::testMobileKey();
        case ExperimentionEnvironment::beta:
            return HVConstants::betaMobileKey();
        case ExperimentionEnvironment::alpha:
            return HVConstants::alphaMobileKey();
        case ExperimentionEnvironment::release:
            return HVConstants::releaseMobileKey();
    }
    // Reached only for a value that none of the cases names.
    return HVConstants::releaseMobileKey();
}

}  // namespace hv::analytics
