#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/core/ApiUrl.h"
#include "api/core/CacheId.h"
#include "api/model/User.h"
#include "api/model/UserLocation.h"
#include "foundation/AnalyticsTrackers.h"
#include "foundation/ClientEnviroment.h"
#include "foundation/DedicatedIPs.h"
#include "foundation/ExperimentionEnvironment.h"
#include "foundation/ExperimentsFactory.h"
#include "foundation/Favorites.h"
#include "foundation/Hotspots.h"
#include "foundation/SavedApplication.h"
#include "foundation/UserDefaultKeys.h"
#include "foundation/WifiJoinAction.h"
#include "foundation/WindowGeometry.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace hv {

class Clock;
class MainQueue;
class Timer;

// The application's persistent settings: typed properties over the preferences, the favourites and
// dedicated-IP stores, the install date and country, the experiments of the signed-in user and the daily
// renewal of dedicated IPs. Stored values never fail loudly: a missing or undecodable value reads as its
// fallback, and setters of optional values remove the key when given none.
//
// Used on the main queue. The layers above install what the settings reach of them (the signed-in user,
// the API's endpoints, the experiments, the analytics trackers, the location caches) with the set...()
// calls below; without them the matching steps are skipped.
class Settings {
  public:
    // The protocol raw values as stored under "selectedProtocol" and "lastUsedProtocol"; the VPN core
    // converts them to its protocol type.
    struct ProtocolRawValue {
        static constexpr const char* auto_ = "auto";
        static constexpr const char* ikev2 = "ipsec";
        static constexpr const char* openvpn = "openvpn";
        static constexpr const char* openvpn_tcp = "openvpn_tcp";
        static constexpr const char* wireguard = "wireguard";
    };
    static bool isProtocolRawValue(std::string_view text);
    // "Auto", "IKEv2", "WireGuard®", or "Not Supported" for the OpenVPN protocols.
    static std::string protocolDisplayName(std::string_view rawValue);

    // A list's last sort order (read and written only by the location lists).
    struct TableSort {
        std::string key;
        bool ascending = true;
    };

    static constexpr std::chrono::seconds dipRenewalInterval{86400};

    // `queue` null means MainQueue::shared() at the time of use.
    Settings(UserDefaults& defaults, NotificationCenter& center, const Clock& clock,
             MainQueue* queue = nullptr);
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Created on first use over the standard preferences, never released.
    static Settings& shared();
    // The preferences store this object reads and writes.
    UserDefaults& defaults() const { return defaults_; }

    // Hooks of the layers above.
    void setUserProvider(std::function<std::optional<api::User>()> provider) {
        userProvider_ = std::move(provider);
    }
    void setApiUrlHandler(std::function<void(const api::ApiUrl&)> handler) {
        apiUrlHandler_ = std::move(handler);
    }
    void setExperimentsFactory(std::shared_ptr<ExperimentsFactory> factory) {
        experimentsFactory_ = std::move(factory);
    }
    void setTrackers(std::shared_ptr<AnalyticsTrackers> trackers) { trackers_ = std::move(trackers); }
    void setLocationResolver(LocationResolver* resolver);

    FavoritesHandler& favorites() { return *favorites_; }
    DedicatedIPs& dedicatedIPs() { return *dedicatedIPs_; }
    const std::shared_ptr<ExperimentsHandle>& experiments() const { return experiments_; }

    // In-memory state shared by screens.
    std::map<std::string, std::string> currentExperiments;
    std::vector<DelayedTrackingEvent> delayedEvents;
    std::map<LocationCategory, TableSort> tableSort;
    std::optional<std::string> username, password1, password2;
    bool tosAccepted = false;

    std::optional<WallTime> installTime() const { return installTime_; }
    std::optional<std::string> installCountry() const { return installCountry_; }
    // Whole calendar days since the install day, counting the install day as day 1.
    std::optional<int> daysSinceInstall() const;

    // Plain values.
    std::string clientIdentifier();
    std::string installerDistinctId();
    std::optional<std::int64_t> mtuUserOverride() const;
    bool autoConnectOnStartup() const;
    WifiJoinAction wifiJoinSecureAction() const;
    WifiJoinAction wifiJoinOpenAction() const;
    // One of the five raw values; "ipsec" when nothing or something else is stored.
    std::string selectedProtocol() const;
    // Stores the raw value; any protocol but WireGuard also switches content blocking off and posts
    // "PrivacySettings.changed"; "VPN.protocolChanged" is always posted. False (nothing done) for a text
    // that is no protocol raw value.
    bool setSelectedProtocol(std::string_view rawValue);
    std::optional<std::string> lastUsedProtocol() const;
    bool setLastUsedProtocol(const std::optional<std::string>& rawValue);
    // 1 to 100 as stored, else 10.
    std::int64_t batchSize() const;
    // 10 removes the key.
    void setBatchSize(std::uint64_t size);
    ExperimentionEnvironment experimentationEnvironment() const;
    void setExperimentationEnvironment(ExperimentionEnvironment environment);

    // Encoded values.
    std::optional<api::CacheId> selectedLocation() const;
    // Posts "locationChanged" with the id as object (and under "cacheId"), none without one.
    void setSelectedLocation(const std::optional<api::CacheId>& id);
    std::optional<api::CacheId> connectedLocationId() const;
    // A location is first recorded as the last connected one.
    void setConnectedLocationId(const std::optional<api::CacheId>& id);
    std::optional<api::CacheId> lastConnectedLocationId() const;
    void setLastConnectedLocationId(const std::optional<api::CacheId>& id);
    // The best location for CacheId::none(), else the location the caches resolve (possibly none).
    std::shared_ptr<LocationProtocol> startUpDefaultNetwork() const;
    void setStartUpDefaultNetwork(const std::shared_ptr<LocationProtocol>& location);
    // Where a stored Wi-Fi rule list that is not a list at all is kept before a change replaces it.
    static constexpr const char* wifiKnownHotspotsUnreadableKey = "wifiKnownHotspotsUnreadable";
    // The readable Wi-Fi rules in stored order. Entries are read one by one: an entry that cannot be read (an
    // action of a newer version, a missing key) is logged and skipped, and the others are kept.
    std::vector<Hotspot> wifiKnownHotspots() const;
    // Replaces the readable rules by `hotspots`. Stored entries that cannot be read are kept after them as
    // they were, and a stored value that is not a list is copied to wifiKnownHotspotsUnreadableKey first, so
    // a change never loses rules it could not show. An SSID that is not UTF-8 cannot be stored: logged, and
    // the stored list stays as it was.
    void setWifiKnownHotspots(const std::vector<Hotspot>& hotspots);
    std::optional<SavedApplication> savedStartupApplication() const;
    void setSavedStartupApplication(const std::optional<SavedApplication>& application);
    api::UserLocation userLocation() const;
    // The stored channel configuration, else a copy of the live preset.
    ClientEnviroment currentChannelConfiguration() const;
    // Stores it and points the running API client at its endpoints.
    void setCurrentChannelConfiguration(const ClientEnviroment& configuration);
    std::optional<WindowPoint> detachedWindowOrigin() const;
    std::optional<WindowSize> detachedWindowSize() const;

    void registerDefaults();
    std::optional<std::pair<std::string, std::string>> legacyCredentials() const;
    void migrateLegacyCredentials();

    // Calls `observer` with the key after its stored value changed; observing ends with the tokens.
    [[nodiscard]] std::vector<UserDefaults::ObserverToken> addObserver(
        const std::vector<UserDefaultKeys>& keys, std::function<void(UserDefaultKeys)> observer);

    // On sign-out: forgets the content-blocking choice, clears the favourites and cancels the renewal.
    void reset();
    // Removes every stored preference (nothing without a bundle identifier).
    void resetAllDefaults();

    std::string diagnosticsDescription();
    std::string currentExperimentsDescription() const;

    // Stores the choice. On: starts the trackers and sends the held-back events. Off: flushes, stops the
    // trackers and drops the held-back events once the flush has reported. `completion` runs at the end.
    void setTrackingConsent(bool enabled, std::function<void()> completion);

    // On every "UserChanged" with a signed-in user: rebuilds the experiments, and for a plan with dedicated
    // IPs and at least one of them, renews now and then daily (once per sign-in).
    void scheduleDIPProlongIfNeeded();
    bool isRenewalScheduled() const;

  private:
    std::optional<api::CacheId> readCacheId(const std::string& key, const char* property) const;
    void writeCacheId(const std::string& key, const std::optional<api::CacheId>& id);
    MainQueue& queue() const;

    UserDefaults& defaults_;
    NotificationCenter& center_;
    const Clock& clock_;
    MainQueue* queue_;
    LocationResolver* resolver_ = nullptr;

    std::unique_ptr<Favorites> favorites_;
    std::shared_ptr<DedicatedIPs> dedicatedIPs_;
    std::shared_ptr<ExperimentsHandle> experiments_;
    std::optional<WallTime> installTime_;
    std::optional<std::string> installCountry_;
    std::shared_ptr<Timer> activity_;

    std::function<std::optional<api::User>()> userProvider_;
    std::function<void(const api::ApiUrl&)> apiUrlHandler_;
    std::shared_ptr<ExperimentsFactory> experimentsFactory_;
    std::shared_ptr<AnalyticsTrackers> trackers_;
    NotificationCenter::Token userChanged_;
};

}  // namespace hv
