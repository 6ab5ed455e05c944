/*
 * Reads and writes the application's persistent preferences through one UserDefaults store and
 * announces some of the changes through the notification center. Getters validate what they find
 * and fall back to a default or to none, so a damaged value does not reach the caller; setters
 * that encode JSON first make sure it can be written. The object also owns the favourites, the
 * dedicated IPs and the timer renewing them, which a user change starts and reset() stops.
 * Locations are stored as ids and become location objects only once a resolver has been set.
 */
#include "foundation/Settings.h"

#include <ctime>

#include "api/core/APIClientSettings.h"
#include "api/core/ApiNotification.h"
#include "api/core/DecodingError.h"
#include "foundation/AppNotificationName.h"
#include "foundation/Base64.h"
#include "foundation/HVConstants.h"
#include "foundation/LegacyCredentials.h"
#include "foundation/Uuid.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/Locale.h"
#include "platform/MainQueue.h"
#include "platform/Timer.h"

namespace hv {
namespace {
std::string key(UserDefaultKeys k) {
    return std::string(rawValue(k));
}

// A stored value that fails to decode is logged under the name of the property that read it.
void logDecodingFailure(const char* property, const std::string& description) {
    log::write(log::LogLevel::error, obfuscateSensitiveData(description), property, __FILE__, __LINE__);
}

// The coding path, where there is one, tells which field inside the value failed.
std::string decodingErrorText(const api::DecodingError& error) {
    if (error.codingPath.empty()) return "The data couldn't be read: " + error.description;
    return "The data couldn't be read (" + error.codingPath + "): " + error.description;
}

// The preferences file is JSON: a value that cannot be written as JSON (text that is not UTF-8) is an
// encoding failure and must not reach the store. None in that case.
std::optional<nlohmann::json> storable(const nlohmann::ordered_json& value) {
    try {
        // dump() throws on text that is not UTF-8, which is the test wanted here; parsing the
        // result again also turns the ordered value into the plain JSON type the store takes.
        return nlohmann::json::parse(value.dump());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The calendar date (local time zone) of a moment, as days since 1970-01-01.
std::chrono::sys_days localDay(WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    // tm counts years from 1900 and months from 0: June 2024 arrives as 124 and 5.
    return std::chrono::sys_days(std::chrono::year(parts.tm_year + 1900) /
                                 std::chrono::month(static_cast<unsigned>(parts.tm_mon + 1)) /
                                 std::chrono::day(static_cast<unsigned>(parts.tm_mday)));
}
}  // namespace

// The comparison is exact, so case matters.
bool Settings::isProtocolRawValue(std::string_view text) {
    for (const char* raw : {ProtocolRawValue::auto_, ProtocolRawValue::ikev2, ProtocolRawValue::openvpn,
                            ProtocolRawValue::openvpn_tcp, ProtocolRawValue::wireguard}) {
        if (text == raw) return true;
    }
    return false;
}

// The OpenVPN values stay valid as stored settings although they are shown as not supported.
// Unknown text gets the same name as IKEv2, the fallback of selectedProtocol().
std::string Settings::protocolDisplayName(std::string_view rawValue) {
    if (rawValue == ProtocolRawValue::auto_) return "Auto";
    if (rawValue == ProtocolRawValue::wireguard) return "WireGuard\u00AE";
    if (rawValue == ProtocolRawValue::openvpn || rawValue == ProtocolRawValue::openvpn_tcp)
        return "Not Supported";
    return "IKEv2";
}

// Install time and country are fixed here once. A stored value wins; a new one is recorded only on
// a first launch, so an installation that has run before without them leaves both empty instead of
// getting a wrong date.
Settings::Settings(UserDefaults& defaults, NotificationCenter& center, const Clock& clock, MainQueue* queue)
    : defaults_(defaults), center_(center), clock_(clock), queue_(queue) {
    dedicatedIPs_ = DedicatedIPs::create(center_, queue_);

    // A launch counter that is missing or 0 means first launch, so it must not be raised before
    // this object is built.
    const bool firstLaunch = defaults_.integer(key(UserDefaultKeys::appLaunches)).value_or(0) == 0;
    const auto storedTime = defaults_.number(key(UserDefaultKeys::installTime));
    // Seconds since the epoch as a real number; zero and negative values count as not stored.
    if (storedTime && *storedTime > 0) {
        installTime_ = WallTime(
            std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(*storedTime)));
    } else if (firstLaunch) {
        installTime_ = clock_.now();
        defaults_.set(key(UserDefaultKeys::installTime),
                      std::chrono::duration<double>(installTime_->time_since_epoch()).count());
    }
    if (auto country = defaults_.string(key(UserDefaultKeys::installCountry))) {
        installCountry_ = std::move(country);
    } else if (firstLaunch) {
        installCountry_ = LocaleInfo::current().regionCode;
        if (installCountry_) {
            defaults_.set(key(UserDefaultKeys::installCountry), *installCountry_);
        } else {
            defaults_.remove(key(UserDefaultKeys::installCountry));
        }
    }

    // Loaded before the observer below is registered, so a user change finds the object complete.
    favorites_ = std::make_unique<Favorites>(defaults_, center_);
    favorites_->load();

    userChanged_ = center_.addObserver(std::string(api::name(api::ApiNotification::UserChanged)),
                                       [this](const Notification&) { scheduleDIPProlongIfNeeded(); });
}

Settings::~Settings() {
    // Stops the repeating renewal so that it does not outlive its owner.
    if (activity_) activity_->invalidate();
}

Settings& Settings::shared() {
    // Never deleted, so the reference stays valid until the process ends.
    static Settings* instance =
        new Settings(UserDefaults::standard(), NotificationCenter::defaultCenter(), Clock::system());
    return *instance;
}

MainQueue& Settings::queue() const {
    return queue_ ? *queue_ : MainQueue::shared();
}

void Settings::setLocationResolver(LocationResolver* resolver) {
    // The pointer is kept but not owned, here and in the favourites, so the resolver has to
    // outlive its use or be replaced with null. Without one, locations resolve to nothing.
    resolver_ = resolver;
    favorites_->setResolver(resolver);
}

std::optional<int> Settings::daysSinceInstall() const {
    if (!installTime_) return std::nullopt;
    // Counts calendar days, not periods of 24 hours, and the install day is day 1: installed at
    // 23:50 and asked at 00:10 the next morning, the difference is 1 and the result 2.
    return static_cast<int>((localDay(clock_.now()) - localDay(*installTime_)).count()) + 1;
}

// MARK: plain values

std::string Settings::clientIdentifier() {
    const std::string k = key(UserDefaultKeys::clientIdentifier);
    if (auto stored = defaults_.string(k)) {
        // Stored text that is not a UUID is replaced by a new one below; valid text is returned in
        // canonical form without being rewritten.
        if (auto uuid = canonicalUuidString(*stored)) return *uuid;
    }
    auto fresh = randomUuidString();
    defaults_.set(k, fresh);
    return fresh;
}

std::string Settings::installerDistinctId() {
    const std::string k = key(UserDefaultKeys::installerDistinctId);
    // Unlike clientIdentifier(), any stored text is returned as it is.
    if (auto stored = defaults_.string(k)) return *stored;
    auto fresh = randomUuidString();
    defaults_.set(k, fresh);
    return fresh;
}

std::optional<std::int64_t> Settings::mtuUserOverride() const {
    return defaults_.integer(key(UserDefaultKeys::mtuUserOverride));
}

bool Settings::autoConnectOnStartup() const {
    // Until the consent step is finished the answer is false, whatever the user's start-up setting
    // says.
    return defaults_.boolean(SettingsKey::trackingConsentStepFinished).value_or(false) &&
           defaults_.boolean(key(UserDefaultKeys::connectOnStartUp)).value_or(false);
}

WifiJoinAction Settings::wifiJoinSecureAction() const {
    const auto raw = defaults_.integer(key(UserDefaultKeys::wifiJoinSecureAction)).value_or(0);
    // A number that matches no action means ignore here, but ask for open networks below. A
    // missing value is read as 0 in both.
    return wifiJoinActionFromRawValue(raw).value_or(WifiJoinAction::ignore);
}

WifiJoinAction Settings::wifiJoinOpenAction() const {
    const auto raw = defaults_.integer(key(UserDefaultKeys::wifiJoinOpenAction)).value_or(0);
    return wifiJoinActionFromRawValue(raw).value_or(WifiJoinAction::ask);
}

std::string Settings::selectedProtocol() const {
    auto stored = defaults_.string(SettingsKey::selectedProtocol);
    // Missing or unknown text reads as IKEv2, so callers get a valid protocol value.
    return stored && isProtocolRawValue(*stored) ? *stored : ProtocolRawValue::ikev2;
}

bool Settings::setSelectedProtocol(std::string_view rawValue) {
    // Unknown text is refused before anything is written or posted.
    if (!isProtocolRawValue(rawValue)) return false;
    defaults_.set(SettingsKey::selectedProtocol, std::string(rawValue));
    // Content blocking is switched off with any protocol but WireGuard. The values are stored
    // before the notifications go out, so observers that read them back see the new state.
    if (rawValue != ProtocolRawValue::wireguard) {
        defaults_.set(key(UserDefaultKeys::privacySettingBlockContent), false);
        center_.post(PrivacySettings::changed);
    }
    center_.post(VPN::protocolChanged);
    return true;
}

std::optional<std::string> Settings::lastUsedProtocol() const {
    auto stored = defaults_.string(SettingsKey::lastUsedProtocol);
    // No fallback here, unlike selectedProtocol(): none lets the support report say "None" rather
    // than name a protocol that was not used.
    if (stored && isProtocolRawValue(*stored)) return stored;
    return std::nullopt;
}

bool Settings::setLastUsedProtocol(const std::optional<std::string>& rawValue) {
    // None clears the value and counts as success; false is returned only for unknown text, which
    // leaves the stored value as it was.
    if (!rawValue) {
        defaults_.remove(SettingsKey::lastUsedProtocol);
        return true;
    }
    if (!isProtocolRawValue(*rawValue)) return false;
    defaults_.set(SettingsKey::lastUsedProtocol, *rawValue);
    return true;
}

std::int64_t Settings::batchSize() const {
    const auto stored = defaults_.integer(key(UserDefaultKeys::batchSize));
    // Sizes from 1 to 100 are accepted; a stored 0 or 101 reads as 10.
    return stored && *stored >= 1 && *stored <= 100 ? *stored : 10;
}

void Settings::setBatchSize(std::uint64_t size) {
    // The default is expressed by the key's absence, matching the fallback in batchSize().
    if (size == 10) {
        defaults_.remove(key(UserDefaultKeys::batchSize));
    } else {
        defaults_.set(key(UserDefaultKeys::batchSize), size);
    }
}

ExperimentionEnvironment Settings::experimentationEnvironment() const {
    // The store-receipt test of other platforms has no counterpart here: the fallback is the release
    // environment.
    if (auto stored = defaults_.string(SettingsKey::experimentationEnvironment)) {
        // An unknown name is passed over and ends in the fallback as well.
        if (auto environment = experimentionEnvironmentFromRawValue(*stored)) return *environment;
    }
    return ExperimentionEnvironment::release;
}

void Settings::setExperimentationEnvironment(ExperimentionEnvironment environment) {
    defaults_.set(SettingsKey::experimentationEnvironment, std::string(rawValue(environment)));
    defaults_.synchronize();
}

// MARK: encoded values

std::optional<api::CacheId> Settings::readCacheId(const std::string& k, const char* property) const {
    // A missing value is an ordinary none and is not logged; only one that fails to decode is.
    const auto stored = defaults_.object(k);
    if (!stored) return std::nullopt;
    try {
        return api::CacheId::fromJson(*stored);
    } catch (const api::DecodingError& error) {
        logDecodingFailure(property, decodingErrorText(error));
        return std::nullopt;
    }
}

void Settings::writeCacheId(const std::string& k, const std::optional<api::CacheId>& id) {
    // No id and an id that cannot be stored as JSON both end in removal, so an older id does not
    // remain as if it were current.
    const auto value = id ? storable(id->toJson()) : std::nullopt;
    if (value) {
        defaults_.set(k, *value);
    } else {
        defaults_.remove(k);
    }
}

std::optional<api::CacheId> Settings::selectedLocation() const {
    return readCacheId(key(UserDefaultKeys::lastLocation), "selectedLocation");
}

void Settings::setSelectedLocation(const std::optional<api::CacheId>& id) {
    writeCacheId(key(UserDefaultKeys::lastLocation), id);
    const std::string name(rawValue(AppNotificationName::locationChanged));
    // Posted after the write, so an observer calling selectedLocation() gets the new value. The
    // sender pointer refers to the caller's id, so observers should keep the copy in the user info
    // instead.
    if (id) {
        center_.post(name, &*id, {{"cacheId", *id}});
    } else {
        center_.post(name);
    }
}

std::optional<api::CacheId> Settings::connectedLocationId() const {
    return readCacheId(key(UserDefaultKeys::connectedLocation), "connectedLocationId");
}

void Settings::setConnectedLocationId(const std::optional<api::CacheId>& id) {
    // Only a real id moves on to the last connected location. Clearing the connected one on
    // disconnect therefore leaves the last one in place.
    if (id) setLastConnectedLocationId(id);
    writeCacheId(key(UserDefaultKeys::connectedLocation), id);
}

std::optional<api::CacheId> Settings::lastConnectedLocationId() const {
    return readCacheId(key(UserDefaultKeys::lastConnectedLocation), "lastConnectedLocationId");
}

void Settings::setLastConnectedLocationId(const std::optional<api::CacheId>& id) {
    writeCacheId(key(UserDefaultKeys::lastConnectedLocation), id);
}

std::shared_ptr<LocationProtocol> Settings::startUpDefaultNetwork() const {
    const auto id = readCacheId(key(UserDefaultKeys::startUpDefaultNetwork), "startUpDefaultNetwork");
    // Null covers three cases: nothing stored, no resolver set yet, or an id the resolver cannot
    // find.
    if (!id || !resolver_) return nullptr;
    // The id none() is a stored choice and means the smart location; it differs from having no id
    // at all.
    if (*id == api::CacheId::none()) return resolver_->smartLocation();
    return resolver_->location(*id);
}

void Settings::setStartUpDefaultNetwork(const std::shared_ptr<LocationProtocol>& location) {
    writeCacheId(key(UserDefaultKeys::startUpDefaultNetwork),
                 location ? std::optional(location->cacheId()) : std::nullopt);
}

namespace {

// The stored rule list as read: absent, {"items": [...]}, or a value that is not that form.
struct StoredHotspotEntries {
    std::optional<nlohmann::json> value;

    bool isList() const {
        // Absent counts as a valid, empty list, so a first write is not mistaken for replacing
        // damaged data.
        if (!value) return true;
        // The object test guards the lookup: an array or a number at this key is no list, and
        // neither is {"items": 5}.
        const auto items = value->is_object() ? value->find("items") : value->end();
        return value->is_object() && items != value->end() && items->is_array();
    }
    // The entries of a list; empty when there is none.
    nlohmann::json entries() const {
        // Empty also for a value of the wrong form; callers that need to tell the difference ask
        // isList() first.
        return value && isList() ? value->at("items") : nlohmann::json::array();
    }
};

}  // namespace

std::vector<Hotspot> Settings::wifiKnownHotspots() const {
    const StoredHotspotEntries stored{defaults_.object(key(UserDefaultKeys::wifiKnownHotspots))};
    // A value of the wrong form loses the whole list, a bad entry further down only itself.
    if (!stored.isList()) {
        logDecodingFailure("wifiKnownHotspots",
                           "The stored Wi-Fi rules are not a list and could not be read.");
        return {};
    }
    std::vector<Hotspot> out;
    for (const auto& entry : stored.entries()) {
        if (auto hotspot = Hotspot::fromJson(entry)) {
            out.push_back(std::move(*hotspot));
        } else {
            logDecodingFailure("wifiKnownHotspots", "A stored Wi-Fi rule could not be read and is skipped.");
        }
    }
    return out;
}

void Settings::setWifiKnownHotspots(const std::vector<Hotspot>& hotspots) {
    // Encoded before the store is touched: if a network name cannot be written, the old rules stay
    // unchanged.
    auto value = storable(Hotspots{hotspots}.toJson());
    if (!value) {
        logDecodingFailure("wifiKnownHotspots", "A network name is not UTF-8 text and cannot be stored.");
        return;
    }
    const std::string k = key(UserDefaultKeys::wifiKnownHotspots);
    const StoredHotspotEntries stored{defaults_.object(k)};
    // A value that is no list cannot be merged, so it is set aside whole under another key before
    // the write below replaces it.
    if (!stored.isList()) {
        logDecodingFailure("wifiKnownHotspots", std::string("Keeping the unreadable Wi-Fi rules under ") +
                                                    wifiKnownHotspotsUnreadableKey +
                                                    " before replacing them.");
        defaults_.set(wifiKnownHotspotsUnreadableKey, *stored.value);
    } else {
        for (const auto& entry : stored.entries()) {
            // Entries that wifiKnownHotspots() would skip are carried over behind the new ones.
            // With A, an unreadable X and B stored, setting only C stores C and X. Readable
            // entries come from the argument alone, so A and B are gone and X is not doubled by
            // repeated writes.
            if (!Hotspot::fromJson(entry)) (*value)["items"].push_back(entry);
        }
    }
    defaults_.set(k, std::move(*value));
}

std::optional<SavedApplication> Settings::savedStartupApplication() const {
    // Property-list data, kept as base64 text.
    const auto stored = defaults_.string(key(UserDefaultKeys::savedStartupApplication));
    // Text that is not valid base64 is treated like a missing value, without a log entry.
    const auto bytes = stored ? base64Decode(*stored) : std::nullopt;
    if (!bytes) return std::nullopt;
    return SavedApplication::fromPropertyList(*bytes);
}

void Settings::setSavedStartupApplication(const std::optional<SavedApplication>& application) {
    const std::string k = key(UserDefaultKeys::savedStartupApplication);
    if (!application) {
        defaults_.remove(k);
        return;
    }
    const std::string bytes = application->propertyList();
    // Empty bytes mean the record could not be serialized; the key is removed so that an earlier
    // application is not launched in its place.
    if (bytes.empty()) {
        defaults_.remove(k);
        return;
    }
    defaults_.set(k, base64Encode(bytes));
}

// Both a missing and an undecodable value give the unknown location; only the second is logged.
api::UserLocation Settings::userLocation() const {
    const auto stored = defaults_.object(key(UserDefaultKeys::userLocation));
    if (!stored) return api::UserLocation::unknown();
    try {
        return api::UserLocation::fromJson(*stored);
    } catch (const api::DecodingError& error) {
        logDecodingFailure("userLocation", decodingErrorText(error));
        return api::UserLocation::unknown();
    }
}

ClientEnviroment Settings::currentChannelConfiguration() const {
    if (const auto stored = defaults_.object(SettingsKey::currentChannelConfiguration)) {
        // A stored configuration that cannot be read falls through to the live environment.
        if (auto configuration = ClientEnviroment::fromJson(*stored)) return std::move(*configuration);
    }
    return HVConstants::liveEnvironment();
}

void Settings::setCurrentChannelConfiguration(const ClientEnviroment& configuration) {
    if (auto value = storable(configuration.toJson())) {
        defaults_.set(SettingsKey::currentChannelConfiguration, std::move(*value));
    } else {
        defaults_.remove(SettingsKey::currentChannelConfiguration);
    }
    // Called after the store has been updated, so a handler that reads the configuration back does
    // not meet the previous one.
    if (apiUrlHandler_) apiUrlHandler_(configuration.apiUrl);
}

std::optional<WindowPoint> Settings::detachedWindowOrigin() const {
    const auto stored = defaults_.object(key(UserDefaultKeys::windowOrigin));
    // None both when nothing is stored and when the stored value is not a point; the window size
    // below works the same way.
    return stored ? WindowPoint::fromJson(*stored) : std::nullopt;
}

std::optional<WindowSize> Settings::detachedWindowSize() const {
    const auto stored = defaults_.object(key(UserDefaultKeys::windowSize));
    return stored ? WindowSize::fromJson(*stored) : std::nullopt;
}

// MARK: start-up chores, observers, reset

void Settings::registerDefaults() {
    defaults_.registerDefaults(registeredUserDefaults());
}

std::optional<std::pair<std::string, std::string>> Settings::legacyCredentials() const {
    return LegacyCredentials::read(defaults_);
}

void Settings::migrateLegacyCredentials() {
    LegacyCredentials::migrate(defaults_);
}

std::vector<UserDefaults::ObserverToken> Settings::addObserver(
    const std::vector<UserDefaultKeys>& keys, std::function<void(UserDefaultKeys)> observer) {
    HV_LOG_VERBOSE("addObserver(observer:forKeys:)");
    // One function object is shared by the registrations, so any state it holds is common to all
    // keys. Each lambda adds its own key, giving the observer the enum value instead of the stored
    // text.
    auto shared = std::make_shared<std::function<void(UserDefaultKeys)>>(std::move(observer));
    std::vector<UserDefaults::ObserverToken> tokens;
    for (const auto k : keys) {
        tokens.push_back(defaults_.observe(key(k), [shared, k](const std::string&) { (*shared)(k); }));
    }
    return tokens;
}

void Settings::reset() {
    defaults_.remove(key(UserDefaultKeys::privacySettingBlockContent));
    defaults_.remove(key(UserDefaultKeys::environment));
    // Clears the favourites through their own object rather than by key, so that memory and store
    // stay in step.
    favorites_->clear(std::nullopt);
    // Cancelled, not only dropped: renewals must stop with the sign-out, and the next sign-in schedules anew.
    if (activity_) activity_->invalidate();
    // scheduleDIPProlongIfNeeded() does nothing while this pointer is set, so it has to be emptied
    // for a new timer to be made.
    activity_.reset();
}

void Settings::resetAllDefaults() {
    // Without a bundle identifier nothing is removed.
    if (BundleInfo::main().identifier.empty()) return;
    defaults_.removeAll();
}

// MARK: support report

std::string Settings::diagnosticsDescription() {
    std::string out = "rid : " + api::APIClientSettings(defaults_).randomId() + "\n";
    out += "selectedProtocol : " + protocolDisplayName(selectedProtocol()) + "\n";

    std::string lastLocation = "None";
    // Only a location the resolver knows is named; otherwise the line keeps "None" and the bare id
    // is not shown.
    if (const auto id = lastConnectedLocationId(); id && resolver_) {
        if (const auto location = resolver_->location(*id)) lastLocation = location->logName();
    }
    out += "lastLocation : " + lastLocation + "\n";

    const auto lastProtocol = lastUsedProtocol();
    out += "lastUsedProtocol : " + (lastProtocol ? protocolDisplayName(*lastProtocol) : "None") + "\n";

    std::string names;
    if (resolver_) {
        // Uses the log names, joined by commas; without a resolver the list stays empty and reads
        // "None".
        for (const auto& location : resolver_->locations(favorites_->internalFavorites())) {
            if (!names.empty()) names += ", ";
            names += location->logName();
        }
    }
    out += "favorites : " + (names.empty() ? std::string("None") : names) + "\n";
    return out;
}

std::string Settings::currentExperimentsDescription() const {
    std::string out;
    for (const auto& [name, variant] : currentExperiments) out += " " + name + " : " + variant + " \n";
    return out;
}

// MARK: tracking consent, experiments and the dedicated-IP renewal

void Settings::setTrackingConsent(bool enabled, std::function<void()> completion) {
    // Stored before any tracker or callback runs, so code that asks for the consent sees the new
    // answer.
    defaults_.set(SettingsKey::trackingConsent, enabled);
    if (enabled) {
        // Started before the held events are replayed, so that these reach running trackers.
        if (trackers_) trackers_->start();
        // The exchange empties the queue first: an event delayed from within a callback goes into
        // the new list and does not disturb this loop.
        for (auto& event : std::exchange(delayedEvents, {})) {
            if (event.track) event.track();
            if (event.completion) event.completion(true);
        }
        if (completion) completion();
        return;
    }
    // Runs once flushing is over: logs its errors, stops the trackers, then tells the held events
    // they were not sent. It captures this, so the object must still exist when flush() calls
    // back.
    auto finish = [this, completion = std::move(completion)](const std::vector<std::string>& errors) {
        for (const auto& error : errors) {
            log::write(log::LogLevel::debug, obfuscateSensitiveData(error),
                       "setTrackingConsent(enabled:completion:)", __FILE__, __LINE__);
        }
        // Stopping only after the flush gives events already handed to the trackers their chance
        // to go out.
        if (trackers_) trackers_->stop();
        for (auto& event : std::exchange(delayedEvents, {})) {
            if (event.completion) event.completion(false);
        }
        if (completion) completion();
    };
    if (trackers_) {
        trackers_->flush(std::move(finish));
    } else {
        // With no trackers there is nothing to wait for, and the completion runs before this
        // method returns.
        finish({});
    }
}

void Settings::scheduleDIPProlongIfNeeded() {
    // Without a user nothing changes here; ending the renewals is the task of reset().
    const auto user = userProvider_ ? userProvider_() : std::nullopt;
    if (!user) return;

    // Experiments belong to one user, so the old ones are shut down before new ones are made. This
    // happens on every change of user data, even if a renewal timer already runs.
    if (experiments_) experiments_->shutdown();
    experiments_ = experimentsFactory_ ? experimentsFactory_->makeExperimentation(*user) : nullptr;

    // A timer is made only for a user whose subscription includes the feature, with at least one
    // dedicated IP, and if none exists yet; repeated notifications therefore do not stack timers.
    if (!user->subscription.hasFeature(api::FeatureId::dipSupported) ||
        dedicatedIPs_->dedicatedIPs().empty() || activity_) {
        return;
    }
    HV_LOG_DEBUG(obfuscateSensitiveData("schedule dip prolong"));
    // Renews once right away, and the timer takes over from there.
    dedicatedIPs_->renew();
    // The timer holds the store weakly, so it does not keep it alive, and a tick after its end
    // does nothing.
    std::weak_ptr<DedicatedIPs> store = dedicatedIPs_;
    activity_ = Timer::scheduled(queue(), dipRenewalInterval, /*repeats=*/true, [store](Timer&) {
        if (auto dedicatedIPs = store.lock()) dedicatedIPs->renew();
    });
}

bool Settings::isRenewalScheduled() const {
    // An existing timer that has been invalidated does not count as scheduled.
    return activity_ && activity_->isValid();
}

}  // namespace hv
