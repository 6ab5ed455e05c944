#pragma once

#include <memory>

#include "analytics/FeatureManager.h"

namespace hv::analytics {

// The feature manager for callers that take plain values: failures become the caller's default (reads) or
// are dropped (updates, shutdown). Made only by BridgedFeatureManagerBuilder.
class BridgedFeatureManager {
  public:
    bool fetchBool(const std::string& key, bool defaultValue);
    std::string fetchString(const std::string& key, const std::string& defaultValue);
    std::int64_t fetchInt(const std::string& key, std::int64_t defaultValue);
    GenericDictionary fetchDictionary(const std::string& key, const GenericDictionary& defaultValue);
    void updateClient(const std::string& installationId, const GenericDictionary& trackingProperties,
                      std::function<void()> onFinish);
    void updateAndLink(const std::string& installationId);
    void shutdown();

    const std::shared_ptr<FeatureManager>& manager() const { return manager_; }

  private:
    friend class BridgedFeatureManagerBuilder;
    explicit BridgedFeatureManager(std::shared_ptr<FeatureManager> manager) : manager_(std::move(manager)) {}
    std::shared_ptr<FeatureManager> manager_;
};

class BridgedFeatureManagerBuilder {
  public:
    BridgedFeatureManagerBuilder() = delete;
    // None when the build fails.
    static std::shared_ptr<BridgedFeatureManager> buildFeatureManager(
        FlagClientLibrary& library, const std::string& clientKey, const std::string& installationId,
        const GenericDictionary& trackingProperties, std::function<void()> onFinishSettingFalgs);
    // Wraps a manager made elsewhere.
    static std::shared_ptr<BridgedFeatureManager> wrap(std::shared_ptr<FeatureManager> manager);
};

}  // namespace hv::analytics
