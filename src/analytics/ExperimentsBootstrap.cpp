/*
 * Builds the feature manager for a user and publishes it, with its experiments object, in two
 * process-wide slots under one mutex. The client's finish callback may come before or after that
 * publication, so a small gate records both events and lets whichever comes second load the flags.
 * Loading first checks that the gate's manager is still the published one, so a late callback from
 * an earlier bootstrap changes nothing.
 */
#include "analytics/ExperimentsBootstrap.h"

#include <mutex>

#include "analytics/KeyChainExperimentsFactory.h"

namespace hv::analytics {
namespace {

// Function-local statics are created on first use, so the slots work even when called during
// static initialisation elsewhere.
std::mutex& slotsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<FeatureManager>& managerSlot() {
    static std::shared_ptr<FeatureManager> manager;
    return manager;
}
std::shared_ptr<DefaultExperiments>& experimentsSlot() {
    static std::shared_ptr<DefaultExperiments> experiments;
    return experiments;
}

// Holds a start-up callback back until its bootstrap has published the manager it belongs to.
struct PublicationGate {
    // Guards the two flags and the write of the manager pointer. Once published is true the
    // pointer no longer changes, so refresh() reads it without this lock.
    std::mutex mutex;
    bool published = false;
    bool finished = false;
    // Weak because the finish callback owns the gate: a strong pointer could let a manager be kept
    // alive by its own callback.
    std::weak_ptr<FeatureManager> manager;

    void refresh() {
        std::shared_ptr<FeatureManager> manager;
        std::shared_ptr<DefaultExperiments> experiments;
        {
            // Both slots are copied under one lock, and the flags are fetched after its release,
            // so a slow fetch does not block other users of the slots.
            std::lock_guard lock(slotsMutex());
            manager = managerSlot();
            experiments = experimentsSlot();
        }
        if (!manager || !experiments || manager != this->manager.lock()) return;
        refreshFlags(*manager, *experiments);
    }
};

}  // namespace

std::shared_ptr<FeatureManager> sharedFeatureManager() {
    std::lock_guard lock(slotsMutex());
    return managerSlot();
}

std::shared_ptr<DefaultExperiments> sharedDefaultExperiments() {
    std::lock_guard lock(slotsMutex());
    return experimentsSlot();
}

GenericDictionary genericAttributes(const ExperimentAttributes& attributes) {
    GenericDictionary out;
    for (const auto& [name, value] : attributes) {
        out[name] = std::visit(
            [](const auto& v) -> GenericValue {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, api::Date>) {
                    // A date is passed on as a default-constructed value: the key stays in the
                    // dictionary but the date itself is not carried over. This affects the
                    // cancellation attribute of a cancelled subscription.
                    return GenericValue{};
                } else {
                    return v;
                }
            },
            value);
    }
    return out;
}

// Each fetch returns a variant, and a field changes only when the expected type is in it. With any
// other result the field keeps its earlier value, so one failing flag does not disturb the other
// two.
void refreshFlags(FeatureManager& manager, DefaultExperiments& experiments) {
    const auto json = manager.fetchJSON(ExperimentsBootstrap::feedbackConfigurationFlag, {});
    if (const auto* dictionary = std::get_if<GenericDictionary>(&json)) {
        experiments.setFeedbackConfiguration(
            FeedbackConfiguration::fromDictionary(DictionaryMapper().toFlagValue(*dictionary)));
    }
    const auto leak = manager.fetchBool(ExperimentsBootstrap::customLeakProtectionFlag, false);
    if (const auto* on = std::get_if<bool>(&leak)) experiments.setCustomLeakProtection({*on});
    const auto notify = manager.fetchBool(ExperimentsBootstrap::customLeakProtectionNotificationsFlag, false);
    if (const auto* on = std::get_if<bool>(&notify)) experiments.setCustomLeakProtectionNotifications({*on});
}

ExperimentsBootstrap::ExperimentsBootstrap(std::shared_ptr<FlagClientLibrary> library,
                                           std::function<ExperimentionEnvironment()> environment,
                                           std::function<ExperimentationFacts()> facts)
    : library_(std::move(library)), environment_(std::move(environment)), facts_(std::move(facts)) {}

std::shared_ptr<Experimentation> ExperimentsBootstrap::makeExperimentation(SessionHandler& sessionHandler,
                                                                           const api::User& user) {
    // Without an environment function the release environment, and so its key, is used; without a
    // facts function the attributes come from default facts.
    const auto environment = environment_ ? environment_() : ExperimentionEnvironment::release;
    const std::string& key = mobileKey(environment);
    const std::string installationId = sessionHandler.retrieveInstallationId();
    const auto attributes =
        genericAttributes(experimentationAttributes(user, facts_ ? facts_() : ExperimentationFacts{}));

    // Has to exist before build(), which receives the callback and may run it before returning.
    auto gate = std::make_shared<PublicationGate>();
    auto onFinish = [gate] {
        {
            std::lock_guard lock(gate->mutex);
            if (!gate->published) {
                // Nothing is published yet, so the callback only leaves a note, and the code at
                // the end of the bootstrap does the loading.
                gate->finished = true;
                return;
            }
        }
        gate->refresh();
    };
    auto built = FeatureManagerBuilder::build(*library_, key, installationId, attributes, onFinish);
    auto* manager = std::get_if<std::shared_ptr<FeatureManager>>(&built);
    if (!manager) {
        std::lock_guard lock(slotsMutex());
        // With this slot empty, a callback from an earlier bootstrap finds no manager and stops.
        managerSlot().reset();
        return nullptr;
    }
    // The raw pointer stays valid because the experiments object holding this callback also owns
    // the manager.
    auto experiments =
        std::make_shared<DefaultExperiments>(*manager, [m = manager->get()] { (void)m->shutdown(); });
    {
        // Both slots change under one lock, so refresh() cannot pair a new manager with old
        // experiments.
        std::lock_guard lock(slotsMutex());
        managerSlot() = *manager;
        experimentsSlot() = experiments;
    }
    bool finishedEarly = false;
    {
        std::lock_guard lock(gate->mutex);
        gate->manager = *manager;
        gate->published = true;
        // Read under the same lock that sets published: a callback finishing before this point is
        // noticed here, and one finishing later sees published and refreshes by itself.
        finishedEarly = gate->finished;
    }
    // Runs after the gate's lock is released, so flag fetching does not hold up a callback waiting
    // for it.
    if (finishedEarly) gate->refresh();
    return experiments;
}

}  // namespace hv::analytics
