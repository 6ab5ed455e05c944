#pragma once

#include <functional>
#include <mutex>

#include "analytics/Experimentation.h"

namespace hv::analytics {

// The experiments of one bootstrap. The flag fields start at none and off and change when the flag client
// reports that its flags are set; that report may come on any thread, so the fields sit behind a lock that
// the readers share.
class DefaultExperiments final : public Experimentation {
  public:
    // `shutdownManager` shuts `featureManager` down (the bootstrap that built the manager knows how).
    DefaultExperiments(std::shared_ptr<FeatureManager> featureManager, std::function<void()> shutdownManager);

    std::shared_ptr<FeatureManager> featureManager() const override { return featureManager_; }
    std::optional<FeedbackConfiguration> feedbackConfiguration() const override;
    CustomLeakProtection customLeakProtection() const override;
    CustomLeakProtectionNotifications customLeakProtectionNotifications() const override;
    void shutdown() override;

    void setFeedbackConfiguration(std::optional<FeedbackConfiguration> configuration);
    void setCustomLeakProtection(CustomLeakProtection value);
    void setCustomLeakProtectionNotifications(CustomLeakProtectionNotifications value);

  private:
    const std::shared_ptr<FeatureManager> featureManager_;
    const std::function<void()> shutdownManager_;
    mutable std::mutex mutex_;
    std::optional<FeedbackConfiguration> feedbackConfiguration_;
    CustomLeakProtection customLeakProtection_;
    CustomLeakProtectionNotifications customLeakProtectionNotifications_;
};

}  // namespace hv::analytics
