/*
 * Keeps three flag values behind one mutex: getters copy a value out under the lock and setters
 * replace it, so a reader on another thread sees either the old or the new value. Each call locks
 * on its own, so two getters called in a row can straddle an update.
 */
#include "analytics/DefaultExperiments.h"

namespace hv::analytics {

// Gives null both for a null handle and for a handle whose object is not an Experimentation.
std::shared_ptr<Experimentation> experimentation(const std::shared_ptr<ExperimentsHandle>& handle) {
    return std::dynamic_pointer_cast<Experimentation>(handle);
}

DefaultExperiments::DefaultExperiments(std::shared_ptr<FeatureManager> featureManager,
                                       std::function<void()> shutdownManager)
    : featureManager_(std::move(featureManager)), shutdownManager_(std::move(shutdownManager)) {}

std::optional<FeedbackConfiguration> DefaultExperiments::feedbackConfiguration() const {
    std::lock_guard lock(mutex_);
    return feedbackConfiguration_;
}

CustomLeakProtection DefaultExperiments::customLeakProtection() const {
    std::lock_guard lock(mutex_);
    return customLeakProtection_;
}

CustomLeakProtectionNotifications DefaultExperiments::customLeakProtectionNotifications() const {
    std::lock_guard lock(mutex_);
    return customLeakProtectionNotifications_;
}

void DefaultExperiments::shutdown() {
    // Calling an empty std::function would throw. The lock is not held here, so the callback may
    // use the getters.
    if (shutdownManager_) shutdownManager_();
}

void DefaultExperiments::setFeedbackConfiguration(std::optional<FeedbackConfiguration> configuration) {
    std::lock_guard lock(mutex_);
    feedbackConfiguration_ = std::move(configuration);
}

void DefaultExperiments::setCustomLeakProtection(CustomLeakProtection value) {
    std::lock_guard lock(mutex_);
    customLeakProtection_ = value;
}

void DefaultExperiments::setCustomLeakProtectionNotifications(CustomLeakProtectionNotifications value) {
    std::lock_guard lock(mutex_);
    customLeakProtectionNotifications_ = value;
}

}  // namespace hv::analytics
