/*
 * Adapts a feature manager whose calls return a value or a failure to callers that expect plain
 * values. Reads pass through valueOr(), which swaps a failure for the caller's default, while
 * updates and shutdown discard their result. The builder turns a failed build into a null pointer,
 * so callers must check for null before using the wrapper.
 */
#include "analytics/BridgedFeatureManager.h"

namespace hv::analytics {
namespace {

// Takes the result by value so the held value can be moved out. The fallback is copied, because it
// still belongs to the caller.
template <class T>
T valueOr(FeatureResult<T> result, const T& fallback) {
    if (auto* value = std::get_if<T>(&result)) return std::move(*value);
    return fallback;
}

}  // namespace

bool BridgedFeatureManager::fetchBool(const std::string& key, bool defaultValue) {
    return valueOr(manager_->fetchBool(key, defaultValue), defaultValue);
}

std::string BridgedFeatureManager::fetchString(const std::string& key, const std::string& defaultValue) {
    return valueOr(manager_->fetchString(key, defaultValue), defaultValue);
}

std::int64_t BridgedFeatureManager::fetchInt(const std::string& key, std::int64_t defaultValue) {
    return valueOr(manager_->fetchInt(key, defaultValue), defaultValue);
}

GenericDictionary BridgedFeatureManager::fetchDictionary(const std::string& key,
                                                         const GenericDictionary& defaultValue) {
    return valueOr(manager_->fetchJSON(key, defaultValue), defaultValue);
}

// A failure is not reported here; the callback is handed on to the wrapped manager.
void BridgedFeatureManager::updateClient(const std::string& installationId,
                                         const GenericDictionary& trackingProperties,
                                         std::function<void()> onFinish) {
    (void)manager_->updateClient(installationId, trackingProperties, std::move(onFinish));
}

void BridgedFeatureManager::updateAndLink(const std::string& installationId) {
    (void)manager_->updateAndLink(installationId);
}

void BridgedFeatureManager::shutdown() {
    (void)manager_->shutdown();
}

std::shared_ptr<BridgedFeatureManager> BridgedFeatureManagerBuilder::buildFeatureManager(
    FlagClientLibrary& library, const std::string& clientKey, const std::string& installationId,
    const GenericDictionary& trackingProperties, std::function<void()> onFinishSettingFalgs) {
    auto built = FeatureManagerBuilder::build(library, clientKey, installationId, trackingProperties,
                                              std::move(onFinishSettingFalgs));
    // A failed build holds no manager, so get_if gives null and the function falls through to
    // nullptr.
    if (auto* manager = std::get_if<std::shared_ptr<FeatureManager>>(&built)) return wrap(*manager);
    return nullptr;
}

std::shared_ptr<BridgedFeatureManager> BridgedFeatureManagerBuilder::wrap(
    std::shared_ptr<FeatureManager> manager) {
    // Keeps manager_ non-null in every wrapper, which the forwarding methods rely on when they
    // dereference it unchecked.
    if (!manager) return nullptr;
    // Uses new because the constructor is private: the builder is a friend, but std::make_shared
    // is not.
    return std::shared_ptr<BridgedFeatureManager>(new BridgedFeatureManager(std::move(manager)));
}

}  // namespace hv::analytics
