#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "api/core/ApiUrl.h"
#include "api/core/FilterIds.h"
#include "foundation/BannerZones.h"
#include "foundation/TrackingProject.h"
#include "foundation/UpdateFeed.h"

namespace hv {

struct ClientEnviroment;

// Process-wide fixed values. Keys, tokens and host names are deployment configuration: each is read once
// from ClientConfiguration (configuration file, then environment) with the shipped value as default, and
// every secret among them is registered with the log scrubber on first use so it never reaches a log.
class HVConstants {
  public:
    HVConstants() = delete;

    static constexpr const char* appNamePlaceholder = "{appName}";
    static constexpr const char* productName = "Halvane";
    static constexpr const char* appName = "Halvane VPN";
    static constexpr int partnersId = 1;

    static constexpr const char* tokenKeychainService = "com.halvanelabs.halvanemac.token";
    static constexpr const char* dipTokenKeychainService = "com.halvanelabs.halvanemac.token.dip";
    static constexpr const char* dipKeychainService = "com.halvanelabs.halvanemac.dip";
    static constexpr const char* dipKeychainName = "Halvane VPN (Dedicated IP)";
    static constexpr const char* featureManagerKeychainService = "Halvane8macOS";
    static constexpr const char* featureManagerKeychainName = "Halvane VPN FeatureManagerToken";

    static constexpr std::chrono::seconds dipRenewalInterval{86400};
    static constexpr std::chrono::seconds dipRenewalTolerance{43200};

    // Link colour of text views, red/green/blue/alpha in 0...1.
    struct Color {
        double red, green, blue, alpha;
    };
    static constexpr Color linkTextColor{1.0, 0.8, 0.0, 1.0};

    static const std::string& consumerKey();
    static const std::string& consumerSecret();
    static const api::FilterIds& filterIds();
    static const std::string& helpDeskBaseUrl();

    // Fresh descriptors on every call: an ApiUrl is mutable and shared by reference, so handing out one
    // object would let a caller change the preset.
    static api::ApiUrl liveApiUrl();
    static api::ApiUrl betaApiUrl();
    // "hv_api_client_" + the client secret: the Authorization value of the dedicated-IP service.
    static const std::string& dipApiAuthorization();

    static const std::vector<UpdateFeed>& updateFeeds();
    static const std::string& devFeedUrl();
    static const std::string& betaFeedUrl();
    static const std::string& betaRCFeedUrl();
    static const std::string& liveFeedUrl();
    static const std::string& liveRCFeedUrl();

    static const std::vector<TrackingProject::Event>& eventTrackingProjects();
    static const std::string& eventTrackingDevToken();
    static const std::string& eventTrackingBetaToken();
    static const std::string& eventTrackingLiveToken();
    static const std::string& trackingBaseUrl();
    static const std::vector<TrackingProject::ServiceQuality>& serviceQualityProjects();
    static const std::string& serviceQualityStagingToken();
    static const std::string& serviceQualityLiveToken();
    // The token of a project.
    static const std::string& eventTrackingToken(TrackingProject::Event project);
    static const std::string& serviceQualityToken(TrackingProject::ServiceQuality project);

    static constexpr BannerZones devBannerZones{441, 440, 438, 439};
    static constexpr BannerZones betaBannerZones{437, 436, 434, 435};
    static constexpr BannerZones liveBannerZones{445, 444, 442, 443};

    // Copies of the two channel presets; the presets themselves never change.
    static ClientEnviroment liveEnvironment();
    static ClientEnviroment betaEnvironment();

    static const std::string& testMobileKey();
    static const std::string& betaMobileKey();
    static const std::string& alphaMobileKey();
    static const std::string& releaseMobileKey();

    // Every configured secret (keys, tokens, the dedicated-IP authorisation): what the scrubber masks.
    static std::vector<std::string> secrets();
    // Reads the configuration and registers the secrets with the log scrubber; call once at launch, before
    // anything is logged.
    static void registerSecrets();
};

}  // namespace hv
