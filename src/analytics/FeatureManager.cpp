/*
 * Runs the manager's operations through its commands and builds a ready manager around a started
 * flag client. The builder makes the context, starts the library, takes the client from it, and
 * then wires one data source into all the commands. Reads wrap the plain answer as a success,
 * while track and shutdown report success whenever they return. Context errors travel from the
 * data source to the caller unchanged.
 */
#include "analytics/FeatureManager.h"

namespace hv::analytics {

FeatureResult<bool> DefaultManager::fetchBool(const std::string& key, bool defaultValue) {
    // The plain bool converts to the success case of the result variant; no error case is produced
    // here, and the other reads work the same way.
    return c_.fetchBool(key, defaultValue);
}

FeatureResult<std::string> DefaultManager::fetchString(const std::string& key,
                                                       const std::string& defaultValue) {
    return c_.fetchString(key, defaultValue);
}

FeatureResult<std::int64_t> DefaultManager::fetchInt(const std::string& key, std::int64_t defaultValue) {
    return c_.fetchInt(key, defaultValue);
}

FeatureResult<GenericDictionary> DefaultManager::fetchJSON(const std::string& key,
                                                           const GenericDictionary& defaultValue) {
    return c_.fetchJSON(key, defaultValue);
}

FeatureStatus DefaultManager::track(const std::string& key, const std::optional<OrvoTrackInformation>& data,
                                    std::optional<double> metricValue) {
    std::optional<TrackInformation> mapped;
    // First of two conversions: the caller's type becomes the package's type here, and the data
    // source turns that into JSON. Missing data skips both.
    if (data) mapped = c_.trackMapper->map(*data);
    c_.track(key, mapped, metricValue);
    // The command returns nothing, so there is no failure to pass on.
    return std::nullopt;
}

FeatureStatus DefaultManager::shutdown() {
    c_.shutdownClient();
    return std::nullopt;
}

std::optional<FlagClientError> DefaultManager::updateClient(const std::string& installationId,
                                                            const GenericDictionary& trackingProperties,
                                                            std::function<void()> onFinish) {
    return c_.clientUpdate(installationId, trackingProperties, std::move(onFinish));
}

std::optional<FlagClientError> DefaultManager::updateAndLink(const std::string& installationId) {
    return c_.updateAndLink(installationId);
}

FeatureResult<std::shared_ptr<FeatureManager>> FeatureManagerBuilder::build(
    FlagClientLibrary& library, const std::string& clientKey, const std::string& installationId,
    const GenericDictionary& trackingProperties, std::function<void()> onFinish) {
    const FlagClientConfiguration configuration{clientKey, true};
    // The context comes before the library is started, so a refusal here leaves the library
    // untouched.
    auto built = makeInstallationContext(installationId, trackingProperties);
    if (auto* error = std::get_if<FlagClientError>(&built)) {
        return FeatureManagerError{FeatureManagerError::Kind::incompleteData, *error};
    }
    auto context = std::get<FlagContext>(std::move(built));
    // `context` is passed without a move because the cache below needs it again. `onFinish` may
    // run on the client's own thread before this function returns, so it must not assume that the
    // manager is already available.
    library.start(configuration, context, std::move(onFinish));
    // Must follow start, which is what makes a client available. A null here ends the build before
    // anything can dereference it.
    auto client = library.instance();
    if (!client) return FeatureManagerError{FeatureManagerError::Kind::unableToCreateManager, std::nullopt};

    auto mapper = std::make_shared<FlagServiceTrackInformationMapper>();
    auto jsonMapper = std::make_shared<DictionaryMapper>();
    // Seeded with the context the client was started with, so updateAndLink has something to link
    // even before the first updateClient.
    auto cache = std::make_shared<FlagServiceUserCache>(context);
    auto dataSource = std::make_shared<FlagServiceDataSource>(client, mapper, jsonMapper, cache);
    // Every command copies the same pointer, so they share one client and one cache. The
    // initializers follow the field order of Commands, with the caller-side track mapper last.
    DefaultManager::Commands commands{FetchBool{dataSource},
                                      FetchString{dataSource},
                                      FetchInt{dataSource},
                                      FetchJSON{dataSource},
                                      Track{dataSource},
                                      Shutdown{dataSource},
                                      ClientUpdate{dataSource},
                                      UpdateAndLinkInstallationId{dataSource},
                                      std::make_shared<OrvoTrackInformationMapper>()};
    return std::shared_ptr<FeatureManager>(std::make_shared<DefaultManager>(std::move(commands)));
}

}  // namespace hv::analytics
