#pragma once

#include <functional>
#include <memory>

#include "analytics/DefaultExperiments.h"
#include "analytics/ExperimentationAttributes.h"
#include "analytics/FeatureManager.h"
#include "analytics/KeyChainInstallationSession.h"
#include "foundation/ExperimentionEnvironment.h"

namespace hv::analytics {

// Builds the signed-in user's feature manager and experiments object and publishes both, then fills the
// object's three flags once the flag client has its first flags.
//
// The flag client calls back on a thread of its own, possibly before the bootstrap has published the new
// pair: the refresh then waits for the publication, and a refresh for a manager that is no longer the
// current one writes nothing. The flag fields of DefaultExperiments sit behind its lock, so readers on other
// threads see whole values.
class ExperimentsBootstrap {
  public:
    static constexpr const char* feedbackConfigurationFlag = "macos_feedback_configuration";
    static constexpr const char* customLeakProtectionFlag = "macos_custom_leak_protection";
    static constexpr const char* customLeakProtectionNotificationsFlag =
        "macos_custom_leak_protection_notifications";

    ExperimentsBootstrap(std::shared_ptr<FlagClientLibrary> library,
                         std::function<ExperimentionEnvironment()> environment,
                         std::function<ExperimentationFacts()> facts);

    // None (and no current manager) when the build fails; the previous experiments object stays published.
    std::shared_ptr<Experimentation> makeExperimentation(SessionHandler& sessionHandler,
                                                         const api::User& user);

  private:
    std::shared_ptr<FlagClientLibrary> library_;
    std::function<ExperimentionEnvironment()> environment_;
    std::function<ExperimentationFacts()> facts_;
};

// The manager of the latest bootstrap (none after a failed one) and the experiments of the latest successful
// bootstrap.
std::shared_ptr<FeatureManager> sharedFeatureManager();
std::shared_ptr<DefaultExperiments> sharedDefaultExperiments();

// Copies the three flags from `manager` into `experiments`; a flag whose read fails keeps its value.
void refreshFlags(FeatureManager& manager, DefaultExperiments& experiments);

// The attributes as the flag context takes them (a date becomes a value of no convertible type).
GenericDictionary genericAttributes(const ExperimentAttributes& attributes);

}  // namespace hv::analytics
