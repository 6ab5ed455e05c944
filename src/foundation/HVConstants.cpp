/*
 * Supplies the client's keys, tokens, hosts and feed addresses, taken from the client
 * configuration with built-in fallbacks. The first accessor that needs them makes values() build
 * one shared Values object and register its secrets for log masking; later calls read the same
 * object. The API addresses and the live and beta environments are assembled on request from those
 * values, while the filter ids and the project and feed lists are fixed in code.
 */
#include "foundation/HVConstants.h"

#include "foundation/ClientConfiguration.h"
#include "foundation/ClientEnviroment.h"
#include "log/LogScrubber.h"

namespace hv {
namespace {

// Built-in values. The host names are placeholders in a reserved domain: a deployment sets the real ones in
// client.json.
struct Values {
    std::string consumerKey, consumerSecret, dipClientSecret, dipAuthorization;
    std::string liveApiHost, betaApiHost, dipApiHost, updatesHost;
    std::string helpDeskBaseUrl, trackingBaseUrl;
    std::string devFeed, betaFeed, betaRCFeed, liveFeed, liveRCFeed;
    std::string eventDev, eventBeta, eventLive, qualityStaging, qualityLive;
    std::string mobileTest, mobileBeta, mobileAlpha, mobileRelease;

    explicit Values(const ClientConfiguration& c) {
        // The first argument is the name a deployment uses in client.json, so renaming one makes
        // existing settings under the old name go unread. Members assigned without this helper are
        // derived from others and have no setting of their own.
        auto v = [&](std::string_view key, std::string_view builtIn) { return c.value(key, builtIn); };
        consumerKey = v("consumerKey", "7e19d3b45c8f20a6e1b97d43f05c28ae6b91d7");
        consumerSecret = v("consumerSecret", "4c69d6059f9d40bdea754b58fb5b7904");
        dipClientSecret = v("dipApiClientSecret", "tq7kx2mbw9rj4pz6nd8fy3lc");
        // Derived from the line above, so the secret must be assigned first. Overriding
        // dipApiClientSecret changes this value along with it.
        dipAuthorization = "hv_api_client_" + dipClientSecret;
        liveApiHost = v("liveApiHost", "api.halvane.example");
        betaApiHost = v("betaApiHost", "beta-api.halvane.example");
        dipApiHost = v("dipApiHost", "dip.halvane.example");
        updatesHost = v("updatesHost", "download.halvane.example");
        helpDeskBaseUrl = v("helpDeskBaseUrl", "https://halvane.zendesk.example");
        trackingBaseUrl = v("trackingBaseUrl", "https://analytics.halvane.example");
        // The five feeds share this base, so the single updatesHost setting moves them together.
        // It must be read after updatesHost has been assigned.
        const std::string feedBase = "https://" + updatesHost;
        devFeed = feedBase + "/mac/updates/v7/dev/halvane_mac_update_v3.inf";
        betaFeed = feedBase + "/mac/updates/v7/beta/halvane_mac_update_v3.inf";
        betaRCFeed = feedBase + "/mac/updates/v7/beta/halvane_mac_update_rc_v3.inf";
        liveFeed = feedBase + "/mac/updates/v7/halvane_mac_update_v3.inf";
        liveRCFeed = feedBase + "/mac/updates/v7/halvane_mac_update_rc_v3.inf";
        eventDev = v("eventTrackingDevToken", "a41f7c09e3b8d562f0c94e71b2d8a63f");
        eventBeta = v("eventTrackingBetaToken", "5b93e07d1c46fa28e9b05d7c34a1f86e");
        eventLive = v("eventTrackingLiveToken", "e0c75a3f9b1d84e26f07ab93c5d1e48b");
        qualityStaging = v("serviceQualityStagingToken", "9a2e64c1f8b07d35e4a19c6f0b83d72e");
        qualityLive = v("serviceQualityLiveToken", "3d8f15b7e09a4c62d1f7e83b05a9c46d");
        mobileTest = v("testMobileKey", "mob-2a9e7b50-e46c-4f3d-9c18-d07b3a6e51f2");
        mobileBeta = v("betaMobileKey", "mob-f64c2e83-7d1a-4e61-a3e0-5b8c7f12e9d6");
        mobileAlpha = v("alphaMobileKey", "mob-b3a07e95-2c4f-4e18-8d71-e9f6a0c25d73");
        mobileRelease = v("releaseMobileKey", "mob-8e1f4c27-9a3b-4d60-b5e2-7c09d1fa3b48");
    }
};

void registerConstantSecrets(const Values& v) {
    // Pointers into v spare a copy of each string. The combined authorization is listed next to
    // the secret it contains, while hosts and addresses are left out and stay readable in logs. A
    // new secret member has to be added here and in secrets().
    for (const auto* secret : {&v.consumerKey, &v.consumerSecret, &v.dipClientSecret, &v.dipAuthorization,
                               &v.eventDev, &v.eventBeta, &v.eventLive, &v.qualityStaging, &v.qualityLive,
                               &v.mobileTest, &v.mobileBeta, &v.mobileAlpha, &v.mobileRelease}) {
        log::addMaskedSecret(*secret);
    }
}

const Values& values() {
    // A function-local static is initialised once, even when several threads arrive together. The
    // configuration is therefore read a single time, and later changes to it do not reach these
    // values. Nothing called during the build may call values() again, since re-entering the
    // initialisation is undefined behaviour.
    static const Values built = [] {
        Values v(ClientConfiguration::shared());
        // Registered before the object is returned, so no accessor can hand out a secret that the
        // log masking has not yet been given.
        registerConstantSecrets(v);
        return v;
    }();
    return built;
}

// Live and beta differ only in apiHost; the dedicated-IP host and its authorization are the same
// for both. Each call creates new info objects, so callers do not share them.
api::ApiUrl makeApiUrl(const std::string& apiHost) {
    const auto& v = values();
    return api::ApiUrl(std::make_shared<api::ApiV1Info>(apiHost),
                       std::make_shared<api::DIPApiInfo>(v.dipApiHost, v.dipAuthorization));
}
}  // namespace

// Like the other string accessors, it returns a reference into the static Values object, which
// stays valid until static objects are destroyed at program exit.
const std::string& HVConstants::consumerKey() {
    return values().consumerKey;
}
const std::string& HVConstants::consumerSecret() {
    return values().consumerSecret;
}
const std::string& HVConstants::helpDeskBaseUrl() {
    return values().helpDeskBaseUrl;
}
const std::string& HVConstants::dipApiAuthorization() {
    return values().dipAuthorization;
}
api::ApiUrl HVConstants::liveApiUrl() {
    return makeApiUrl(values().liveApiHost);
}
api::ApiUrl HVConstants::betaApiUrl() {
    return makeApiUrl(values().betaApiHost);
}

const api::FilterIds& HVConstants::filterIds() {
    // The lambda fills the struct field by field while the static itself stays const. It does not
    // go through values(), so the client configuration cannot override these ids.
    static const api::FilterIds ids = [] {
        api::FilterIds f;
        f.countries = {44, 116, 50};
        f.downloading = {46, 129};
        f.streaming = {48, 130};
        f.cities = {140, 141, 142, 143, 144};
        f.servers = {115};
        f.defaultFavorites = 52;
        return f;
    }();
    return ids;
}

const std::vector<UpdateFeed>& HVConstants::updateFeeds() {
    // Written out by hand, so a feed added to the enum does not appear here by itself.
    static const std::vector<UpdateFeed> feeds = {UpdateFeed::dev, UpdateFeed::beta, UpdateFeed::betaRC,
                                                  UpdateFeed::live, UpdateFeed::liveRC};
    return feeds;
}
const std::string& HVConstants::devFeedUrl() {
    return values().devFeed;
}
const std::string& HVConstants::betaFeedUrl() {
    return values().betaFeed;
}
const std::string& HVConstants::betaRCFeedUrl() {
    return values().betaRCFeed;
}
const std::string& HVConstants::liveFeedUrl() {
    return values().liveFeed;
}
const std::string& HVConstants::liveRCFeedUrl() {
    return values().liveRCFeed;
}

const std::vector<TrackingProject::Event>& HVConstants::eventTrackingProjects() {
    static const std::vector<TrackingProject::Event> projects = {
        TrackingProject::Event::dev, TrackingProject::Event::beta, TrackingProject::Event::live};
    return projects;
}
const std::string& HVConstants::eventTrackingDevToken() {
    return values().eventDev;
}
const std::string& HVConstants::eventTrackingBetaToken() {
    return values().eventBeta;
}
const std::string& HVConstants::eventTrackingLiveToken() {
    return values().eventLive;
}
const std::string& HVConstants::trackingBaseUrl() {
    return values().trackingBaseUrl;
}
const std::vector<TrackingProject::ServiceQuality>& HVConstants::serviceQualityProjects() {
    static const std::vector<TrackingProject::ServiceQuality> projects = {
        TrackingProject::ServiceQuality::staging, TrackingProject::ServiceQuality::live};
    return projects;
}
const std::string& HVConstants::serviceQualityStagingToken() {
    return values().qualityStaging;
}
const std::string& HVConstants::serviceQualityLiveToken() {
    return values().qualityLive;
}
const std::string& HVConstants::eventTrackingToken(TrackingProject::Event project) {
    // There is no default label, which lets compilers warn about a project without a case. Live
    // leaves through the final return, which also covers a value outside the enum.
    switch (project) {
        case TrackingProject::Event::dev:
            return eventTrackingDevToken();
        case TrackingProject::Event::beta:
            return eventTrackingBetaToken();
        case TrackingProject::Event::live:
            break;
    }
    return eventTrackingLiveToken();
}
const std::string& HVConstants::serviceQualityToken(TrackingProject::ServiceQuality project) {
    // Whatever is not staging gets the live token, so a further project would report as live until
    // it is handled here.
    return project == TrackingProject::ServiceQuality::staging ? serviceQualityStagingToken()
                                                               : serviceQualityLiveToken();
}

ClientEnviroment HVConstants::liveEnvironment() {
    return ClientEnviroment{TrackingProject::Event::live, TrackingProject::ServiceQuality::live, liveApiUrl(),
                            liveBannerZones, UpdateFeed::live};
}
ClientEnviroment HVConstants::betaEnvironment() {
    // The service-quality projects are only staging and live, so beta pairs its own event project
    // with staging.
    return ClientEnviroment{TrackingProject::Event::beta, TrackingProject::ServiceQuality::staging,
                            betaApiUrl(), betaBannerZones, UpdateFeed::beta};
}

const std::string& HVConstants::testMobileKey() {
    return values().mobileTest;
}
const std::string& HVConstants::betaMobileKey() {
    return values().mobileBeta;
}
const std::string& HVConstants::alphaMobileKey() {
    return values().mobileAlpha;
}
const std::string& HVConstants::releaseMobileKey() {
    return values().mobileRelease;
}

std::vector<std::string> HVConstants::secrets() {
    const auto& v = values();
    // Returns copies of the same thirteen values that registerConstantSecrets() masks. The two
    // lists are kept in step by hand: a secret added only here would be returned but not masked.
    return {v.consumerKey, v.consumerSecret, v.dipClientSecret, v.dipAuthorization, v.eventDev,
            v.eventBeta,   v.eventLive,      v.qualityStaging,  v.qualityLive,      v.mobileTest,
            v.mobileBeta,  v.mobileAlpha,    v.mobileRelease};
}

void HVConstants::registerSecrets() {
    // Called for its side effect: the first use builds the values and registers the secrets, and a
    // later call changes nothing. Calling it early has the masking in place before other code asks
    // for a constant.
    values();
}

}  // namespace hv
