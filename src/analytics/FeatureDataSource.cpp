/*
 * Turns feature-manager operations into calls on the flag client, converting values on the way in
 * and out. Flag reads and events go straight to the client, while the two update operations first
 * build a context and return its error before touching the client. The context cache ties those
 * two together: updateClient writes it and updateAndLink reads it.
 */
#include "analytics/FeatureDataSource.h"

namespace hv::analytics {

std::variant<FlagContext, FlagClientError> makeInstallationContext(
    const std::string& installationId, const GenericDictionary& trackingProperties) {
    FlagContextBuilder builder(installationId);
    // The result of trySetValue is ignored, so one refused name does not stop the rest. Values
    // pass through attributeValue first: the integer 7 arrives as 7.0, and an array arrives as
    // null.
    for (const auto& [name, value] : trackingProperties) builder.trySetValue(name, attributeValue(value));
    builder.anonymous(false);
    return builder.build();
}

FlagServiceDataSource::FlagServiceDataSource(std::shared_ptr<FlagClient> nativeClient,
                                             std::shared_ptr<TrackInformationMappeable> mapper,
                                             std::shared_ptr<JsonMappeable> jsonMapper,
                                             std::shared_ptr<ContextCache> contextCache)
    : nativeClient_(std::move(nativeClient)),
      mapper_(std::move(mapper)),
      jsonMapper_(std::move(jsonMapper)),
      contextCache_(std::move(contextCache)) {}

bool FlagServiceDataSource::fetchBool(const std::string& key, bool defaultValue) {
    return nativeClient_->boolVariation(key, defaultValue);
}

std::string FlagServiceDataSource::fetchString(const std::string& key, const std::string& defaultValue) {
    return nativeClient_->stringVariation(key, defaultValue);
}

std::int64_t FlagServiceDataSource::fetchInt(const std::string& key, std::int64_t defaultValue) {
    return nativeClient_->intVariation(key, defaultValue);
}

GenericDictionary FlagServiceDataSource::fetchJSON(const std::string& key,
                                                   const GenericDictionary& defaultValue) {
    // The default makes the same round trip as a real answer, so when the client returns it, an
    // integer 3 inside comes back as the double 3.0.
    const FlagValue answer = nativeClient_->jsonVariation(key, jsonMapper_->toFlagValue(defaultValue));
    // A non-object answer yields an empty dictionary, not `defaultValue`. The check also
    // guarantees that the std::get below finds a dictionary and cannot throw.
    if (!answer.is_object()) return {};
    auto mapped = jsonMapper_->fromFlagValue(answer);
    return std::get<GenericDictionary>(std::move(mapped.value));
}

void FlagServiceDataSource::track(const std::string& key, const std::optional<TrackInformation>& data,
                                  std::optional<double> metricValue) {
    std::optional<FlagValue> value;
    // Absent data stays an empty optional, which differs from data that holds null: that becomes a
    // JSON null value.
    if (data) value = mapper_->map(*data);
    nativeClient_->track(key, std::move(value), metricValue);
}

void FlagServiceDataSource::shutdown() {
    nativeClient_->close();
}

std::optional<FlagClientError> FlagServiceDataSource::updateClient(
    const std::string& installationId, const GenericDictionary& trackingProperties,
    std::function<void()> onFinish) {
    auto built = makeInstallationContext(installationId, trackingProperties);
    if (auto* error = std::get_if<FlagClientError>(&built)) return *error;
    auto context = std::get<FlagContext>(std::move(built));
    // The cache gets a copy before the context is moved into identify. When the build failed
    // above, the cache keeps the earlier context and the client is not switched.
    contextCache_->setContext(context);
    nativeClient_->identify(std::move(context), std::move(onFinish));
    return std::nullopt;
}

std::optional<FlagClientError> FlagServiceDataSource::updateAndLink(const std::string& installationId) {
    // Works on a copy of the cached context. This method does not write the cache, so a later call
    // starts again from the context that updateClient or the constructor put there.
    const auto cached = contextCache_->context();
    if (!cached) return std::nullopt;
    auto single = FlagContextBuilder(installationId).build();
    if (auto* error = std::get_if<FlagClientError>(&single)) return *error;
    auto multi =
        FlagMultiContextBuilder().addContext(*cached).addContext(std::get<FlagContext>(single)).build();
    if (auto* error = std::get_if<FlagClientError>(&multi)) return *error;
    // Nobody waits for this switch, hence the empty callback; the return value reports only
    // whether the contexts could be built.
    nativeClient_->identify(std::get<FlagContext>(std::move(multi)), [] {});
    return std::nullopt;
}

}  // namespace hv::analytics
