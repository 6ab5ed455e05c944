/*
 * Carries a client configuration into the process-wide values of the API client and the support
 * report, and ties the shared analytics objects and the settings to the running API object and
 * tracker. The providers installed here are mostly lambdas that ask the settings or the API again
 * at each call, so nothing has to be pushed when a value changes. They hold plain references, so
 * both objects must outlive their use. Sessions read the CA bundle path when they are made, so the
 * deployment values have to be applied before the shared instances are installed.
 */
#include "shell/AppWiring.h"

#include <ctime>

#include "analytics/CustomPropertyGroup.h"
#include "analytics/EventChannel.h"
#include "analytics/ExperimentationAttributes.h"
#include "analytics/ExperimentsBootstrap.h"
#include "analytics/HttpFlagClient.h"
#include "analytics/KeyChainExperimentsFactory.h"
#include "analytics/TrackingGroups.h"
#include "analytics/TrackingPropertyGroups.h"
#include "analytics/TrackingSources.h"
#include "api/core/ApiDeployment.h"
#include "feedback/FeedbackDeployment.h"
#include "foundation/ApiDedicatedIPsService.h"
#include "foundation/CacheLocationResolver.h"
#include "log/LogScrubber.h"

namespace hv::app {

std::string crashReportingDsn(const ClientConfiguration& configuration) {
    return configuration.value("crashReportingDsn",
                               "https://7f3a0e9d4b6c2f1a8e5d0b7c3a9f6e24@crash.halvane.example/7");
}

void applyDeploymentConfiguration(const ClientConfiguration& configuration) {
    using api::ApiDeployment;
    // The value in force is passed as the fallback, so a key that is not configured writes back
    // what was already there.
    ApiDeployment::setPinnedRootCertificate(
        configuration.value("pinnedRootCertificate", ApiDeployment::pinnedRootCertificate()));
    const auto accessKey = configuration.value("metaProxiesAccessKey", ApiDeployment::metaProxiesAccessKey());
    // The key is given to the log's masking before the API client receives it, so masking is set
    // up by the time the client can use it.
    log::addMaskedSecret(accessKey);
    ApiDeployment::setMetaProxiesAccessKey(accessKey);
    ApiDeployment::setDefaultMetaProxies(
        configuration.value("defaultMetaProxies", ApiDeployment::defaultMetaProxies()));
    ApiDeployment::setApiVersion2BaseUrl(
        configuration.value("apiVersion2BaseUrl", ApiDeployment::apiVersion2BaseUrl()));
    ApiDeployment::setCaBundlePath(configuration.value("caBundlePath", ApiDeployment::caBundlePath()));

    // A copy is changed and then put back whole, so fields not named here keep their current
    // values.
    auto feedback = feedback::FeedbackDeployment::current();
    feedback.reportServiceUrl = configuration.value("reportServiceUrl", feedback.reportServiceUrl);
    feedback.apiHost = configuration.value("liveApiHost", feedback.apiHost);
    // Read from the API deployment, not from the configuration, so this must stay below the call
    // that sets the CA bundle path.
    feedback.caBundlePath = ApiDeployment::caBundlePath();
    feedback::FeedbackDeployment::setCurrent(feedback);
}

std::shared_ptr<HttpSession> serviceSession(Duration timeout) {
    HttpSessionConfiguration configuration;
    configuration.caBundlePath = api::ApiDeployment::caBundlePath();
    configuration.requestTimeout = timeout;
    configuration.resourceTimeout = timeout;
    return std::make_shared<HttpSession>(configuration);
}

void installSharedInstances(Settings& settings, api::API& api,
                            const std::shared_ptr<analytics::Tracker>& tracker) {
    analytics::Tracker::setShared(tracker);
    // The tracker is dereferenced here, so it must not be null.
    analytics::EventChannel::setShared(tracker->event());
    analytics::TrackingGroups::setShared(analytics::makeTrackingGroups());
    analytics::CustomPropertyValueSource::setShared(
        std::make_shared<analytics::TrackingCustomPropertyValues>());

    auto& sources = analytics::TrackingSources::shared();
    sources.apiStatusLocation = [&api] { return api.status() ? api.status()->location : std::nullopt; };
    sources.signedInUser = [&api] { return api.user(); };
    sources.userLocation = [&settings] { return settings.userLocation(); };
    sources.installCountry = [&settings] { return settings.installCountry(); };
    sources.installTime = [&settings] { return settings.installTime(); };
    sources.daysSinceInstall = [&settings]() -> std::optional<std::int64_t> {
        const auto days = settings.daysSinceInstall();
        return days ? std::optional<std::int64_t>(*days) : std::nullopt;
    };
    // Seconds east of UTC at the given moment, not at the present one, so daylight saving follows
    // the date asked about: Central European time gives 3600 in January and 7200 in July.
    sources.gmtOffset = [](WallTime at) -> std::int64_t {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        return local.tm_gmtoff;
    };

    // The settings receive only a raw pointer, so this static owner keeps the resolver alive after
    // the function returns.
    static std::unique_ptr<CacheLocationResolver> resolver;
    // The lambda's reference return type must stay: without it the list would be copied and the
    // resolver would be left with a reference to a dead temporary.
    resolver = std::make_unique<CacheLocationResolver>(
        api::Caches::shared(),
        [&settings]() -> const DedicatedIPList& { return settings.dedicatedIPs().dedicatedIPs(); });
    settings.setLocationResolver(resolver.get());
    settings.setUserProvider([&api] { return api.user(); });
    settings.setApiUrlHandler([&api](const api::ApiUrl& url) { api.setApiUrl(url); });
    settings.setTrackers(tracker);
    settings.dedicatedIPs().setService(std::make_shared<api::ApiDedicatedIPsService>());
    auto library = std::make_shared<analytics::HttpFlagClientLibrary>(
        analytics::HttpFlagClientLibrary::defaultBaseUrl(), serviceSession());
    auto bootstrap = std::make_shared<analytics::ExperimentsBootstrap>(
        library, [&settings] { return settings.experimentationEnvironment(); },
        [&settings] {
            return analytics::ExperimentationFacts::current(settings, UserDefaults::standard(),
                                                            Clock::system().now());
        });
    // The lambda shares ownership of the bootstrap, which keeps it and its flag library alive for
    // as long as the factory holds the lambda.
    settings.setExperimentsFactory(std::make_shared<analytics::KeyChainExperimentsFactory>(
        [bootstrap](analytics::SessionHandler& session, const api::User& user) {
            return bootstrap->makeExperimentation(session, user);
        }));
}

}  // namespace hv::app
