#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analytics/FeatureCommands.h"

namespace hv::analytics {

// The application's feature flags: reads of Boolean, text, integer and JSON-object flags with a default,
// custom events, context switches and shutdown. Operations run on the caller's thread.
class FeatureManager {
  public:
    virtual ~FeatureManager() = default;
    virtual FeatureResult<bool> fetchBool(const std::string& key, bool defaultValue) = 0;
    virtual FeatureResult<std::string> fetchString(const std::string& key,
                                                   const std::string& defaultValue) = 0;
    virtual FeatureResult<std::int64_t> fetchInt(const std::string& key, std::int64_t defaultValue) = 0;
    virtual FeatureResult<GenericDictionary> fetchJSON(const std::string& key,
                                                       const GenericDictionary& defaultValue) = 0;
    virtual FeatureStatus track(const std::string& key, const std::optional<OrvoTrackInformation>& data,
                                std::optional<double> metricValue) = 0;
    virtual FeatureStatus shutdown() = 0;
    // The flag client's context error, unchanged, when the new context cannot be built.
    virtual std::optional<FlagClientError> updateClient(const std::string& installationId,
                                                        const GenericDictionary& trackingProperties,
                                                        std::function<void()> onFinish) = 0;
    virtual std::optional<FlagClientError> updateAndLink(const std::string& installationId) = 0;
};

// Performs every operation with its command; reads never fail (a missing flag gives the default).
class DefaultManager final : public FeatureManager {
  public:
    struct Commands {
        FetchBool fetchBool;
        FetchString fetchString;
        FetchInt fetchInt;
        FetchJSON fetchJSON;
        Track track;
        Shutdown shutdownClient;
        ClientUpdate clientUpdate;
        UpdateAndLinkInstallationId updateAndLink;
        std::shared_ptr<OrvoTrackInformationMappeable> trackMapper;
    };
    explicit DefaultManager(Commands commands) : c_(std::move(commands)) {}

    FeatureResult<bool> fetchBool(const std::string& key, bool defaultValue) override;
    FeatureResult<std::string> fetchString(const std::string& key, const std::string& defaultValue) override;
    FeatureResult<std::int64_t> fetchInt(const std::string& key, std::int64_t defaultValue) override;
    FeatureResult<GenericDictionary> fetchJSON(const std::string& key,
                                               const GenericDictionary& defaultValue) override;
    FeatureStatus track(const std::string& key, const std::optional<OrvoTrackInformation>& data,
                        std::optional<double> metricValue) override;
    FeatureStatus shutdown() override;
    std::optional<FlagClientError> updateClient(const std::string& installationId,
                                                const GenericDictionary& trackingProperties,
                                                std::function<void()> onFinish) override;
    std::optional<FlagClientError> updateAndLink(const std::string& installationId) override;

  private:
    const Commands c_;
};

// Configures and starts the flag client for one installation.
class FeatureManagerBuilder {
  public:
    FeatureManagerBuilder() = delete;
    // incompleteData (client never started) when the context is refused; unableToCreateManager when the
    // library hands out no client after start. `onFinish` runs when the client has its first flags.
    static FeatureResult<std::shared_ptr<FeatureManager>> build(FlagClientLibrary& library,
                                                                const std::string& clientKey,
                                                                const std::string& installationId,
                                                                const GenericDictionary& trackingProperties,
                                                                std::function<void()> onFinish);
};

}  // namespace hv::analytics
