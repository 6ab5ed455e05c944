#pragma once

#include <memory>
#include <optional>

#include "analytics/FeedbackConfiguration.h"
#include "foundation/ExperimentsFactory.h"

namespace hv::analytics {

// The feature manager that serves the flags (built by the experiments bootstrap).
class FeatureManager;

// Flag "macos_custom_leak_protection": the user's leak-protection preferences apply to connections and the
// unsecured-network detection runs.
struct CustomLeakProtection {
    bool isOn = false;
};

// Flag "macos_custom_leak_protection_notifications": the unsecured-network notification may be shown.
struct CustomLeakProtectionNotifications {
    bool isOn = false;
};

// The signed-in user's experiments as the application reads them. The settings object keeps them as an
// ExperimentsHandle; readers take this view of it (experimentation() below). No experiments at all reads as
// both switches off and no feedback configuration.
class Experimentation : public ExperimentsHandle {
  public:
    virtual std::shared_ptr<FeatureManager> featureManager() const = 0;
    virtual std::optional<FeedbackConfiguration> feedbackConfiguration() const = 0;
    virtual CustomLeakProtection customLeakProtection() const = 0;
    virtual CustomLeakProtectionNotifications customLeakProtectionNotifications() const = 0;
};

// The experiments behind a handle the settings object holds; null when there are none.
std::shared_ptr<Experimentation> experimentation(const std::shared_ptr<ExperimentsHandle>& handle);

}  // namespace hv::analytics
