#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "api/core/ApiCommunicateable.h"
#include "api/core/ApiUrl.h"
#include "api/core/ApiVersion.h"
#include "api/core/FilterIds.h"
#include "api/model/Server.h"
#include "platform/Clock.h"
#include "platform/http/Reachability.h"

namespace hv::api {

// The one object through which the application talks to the service's REST API: it holds the client's
// configuration, owns the backend of the configured API version, keeps the last service status and the
// signed-in user, chooses the filter ids of the location lists, and posts "UserChanged" and "UserDidLogout"
// (object: this facade) on the default notification center.
//
// Every assignment of apiUrl or version replaces the backend, and with it the token pair, the rate limits,
// the response cache and the meta-proxy rotation. No lock: used from the main thread.
class API {
  public:
    struct CachedUser {
        User user;
        WallTime fetchTime;
    };

    explicit API(const Clock& clock = Clock::system(),
                 std::shared_ptr<const Reachability> reachability = Reachability::system());
    API(const API&) = delete;
    API& operator=(const API&) = delete;

    // Created on first use, once, also under concurrent first access.
    static API& shared();

    // Stores the credentials, then assigns apiUrl and version (each rebuilding the backend), then filters.
    void configure(ApiVersion version, std::string consumerKey, std::string consumerSecret,
                   std::int64_t partnersId, std::string uuid, std::string keychainTokenService,
                   FilterIds filters, ApiUrl apiUrl);

    std::optional<User> user() const;
    const std::optional<Status>& status() const { return cachedStatus_; }
    std::shared_ptr<HttpSession> sessionManager() const { return api_->sessionManager(); }
    bool isUsingMetaProxy() const { return api_->isUsingMetaProxy(); }
    std::string token() const { return api_->token().value_or(""); }
    std::optional<OAuthToken> oauthToken() const { return api_->oauthToken(); }
    std::string baseUrl() const { return api_->baseUrl(); }
    std::string apiHost() const { return api_->apiHost(); }

    const std::optional<Status>& cachedStatus() const { return cachedStatus_; }
    void setCachedStatus(std::optional<Status> status) { cachedStatus_ = std::move(status); }
    const std::string& keychainTokenSerivce() const { return keychainTokenSerivce_; }
    void setKeychainTokenSerivce(std::string service) { keychainTokenSerivce_ = std::move(service); }
    const std::string& consumerKey() const { return consumerKey_; }
    void setConsumerKey(std::string key) { consumerKey_ = std::move(key); }
    const std::string& consumerSecret() const { return consumerSecret_; }
    void setConsumerSecret(std::string secret) { consumerSecret_ = std::move(secret); }
    std::int64_t partnersId() const { return partnersId_; }
    void setPartnersId(std::int64_t id) { partnersId_ = id; }
    const FilterIds& filters() const { return filters_; }
    void setFilters(FilterIds filters) { filters_ = filters; }
    const std::string& uuid() const { return uuid_; }
    void setUuid(std::string uuid) { uuid_ = std::move(uuid); }
    const std::shared_ptr<ApiCommunicateable>& api() const { return api_; }
    void setApi(std::shared_ptr<ApiCommunicateable> api) { api_ = std::move(api); }
    const std::optional<CachedUser>& cachedUser() const { return cachedUser_; }
    void setCachedUser(std::optional<CachedUser> user) { cachedUser_ = std::move(user); }
    ApiVersion version() const { return version_; }
    void setVersion(ApiVersion version);

    // The descriptors are shared with the backend, which points them at a meta proxy when it falls over.
    const std::shared_ptr<ApiUrl>& apiUrl() const { return apiUrl_; }
    void setApiUrl(std::shared_ptr<ApiUrl> apiUrl);
    void setApiUrl(ApiUrl apiUrl) { setApiUrl(std::make_shared<ApiUrl>(std::move(apiUrl))); }
    // A change made through the facade rebuilds the backend like an assignment.
    void modifyApiUrl(const std::function<void(ApiUrl&)>& change);

    void recreateSession() { api_->recreateSession(); }

    std::optional<Date> rateLimit(Endpoint endpoint) { return api_->rateLimit(endpoint); }
    // The name the account screens use.
    std::optional<Date> rateLimitedUntil(Endpoint endpoint) { return rateLimit(endpoint); }
    void setRateLimit(Endpoint endpoint, std::uint64_t seconds) { api_->setRateLimit(endpoint, seconds); }

    // On success the status becomes cachedStatus before the completion runs.
    void getStatus(CallCompletion<Status> completion);
    // Without force, the cached user while it is younger than the cached status's refresh interval.
    void getCurrentUser(bool force, CallCompletion<User> completion);
    void login(const std::string& username, const std::string& password, bool resetDevices,
               CallCompletion<User> completion);
    // Signs in with the token pair stored in the keychain; any failure signs the user out of the facade.
    void login(const std::string& token, const std::string& secret, CallCompletion<User> completion);
    // Counts the user as signed out whatever the request's outcome.
    void logout(std::function<void(VoidResult)> completion);
    void createUser(const std::string& email, const std::string& password,
                    std::function<void(VoidResult)> completion);
    // `oldValue` (the current password) is sent as "old_password" when the password changes.
    void updateUser(UserField field, const std::string& newValue, const std::optional<std::string>& oldValue,
                    std::function<void(VoidResult)> completion);
    void getAuthToken(CallCompletion<std::string> completion) { api_->getAuthToken(std::move(completion)); }
    void getDevices(CallCompletion<std::vector<Device>> completion) {
        api_->getDevices(std::move(completion));
    }
    std::string authorizationHeader(bool withoutToken) const {
        return api_->authorizationHeader(withoutToken);
    }

    void getCountries(ServerProfile profile, APIProtocol type, std::optional<double> latitude,
                      std::optional<double> longitude, CallCompletion<CountryList> completion);
    void getCities(APIProtocol type, const std::optional<std::string>& countryCode,
                   std::optional<double> latitude, std::optional<double> longitude,
                   CallCompletion<CityList> completion);
    void getGeneralServers(const std::string& countryCode, APIProtocol type, std::optional<double> latitude,
                           std::optional<double> longitude, CallCompletion<ServerList> completion);
    void getAllCityServers(APIProtocol type, const City& city, std::optional<double> latitude,
                           std::optional<double> longitude, CallCompletion<ServerList> completion);
    void getLocationServers(const std::optional<std::string>& countryCode, APIProtocol type,
                            ServerProfile profile, std::optional<std::int64_t> serviceId,
                            CallCompletion<ServerList> completion);
    // The servers of one city, by its name.
    void getCountryServers(const std::string& cityName, APIProtocol type,
                           CallCompletion<ServerList> completion);
    // The name the connection code uses for getCountryServers.
    void getCityServers(const std::string& cityName, APIProtocol type,
                        CallCompletion<ServerList> completion) {
        getCountryServers(cityName, type, std::move(completion));
    }
    void getServer(std::int64_t serverId, APIProtocol type,
                   CallCompletion<std::shared_ptr<Server>> completion) {
        api_->getServer(serverId, type, std::move(completion));
    }
    void getDedicatedIPCandidate(std::shared_ptr<const DedicatedIP> dedicatedIP, APIProtocol type,
                                 CallCompletion<ServerList> completion) {
        api_->getDedicatedIPCandidate(std::move(dedicatedIP), type, std::move(completion));
    }
    void getDefaultFavorites(CallCompletion<FavoriteList> completion) {
        api_->getDefaultFavorites(filters_.defaultFavorites, std::move(completion));
    }

    // The refresh interval of a status in seconds, as timers and the user cache use it: the service's value,
    // but never below 60 s, never infinite or not a number (1200 then), and never above the longest period a
    // timer holds (its milliseconds are an int), so that no timer hammers the service or never fires, and
    // no cached user lives forever.
    static double statusRefreshInterval(const Status& status);
    static constexpr double longestStatusRefreshInterval = std::numeric_limits<int>::max() / 1000;

  private:
    void rebuildBackend();
    void post(const char* notificationName);
    void userFetched(User user);

    const Clock& clock_;
    std::shared_ptr<const Reachability> reachability_;
    std::optional<Status> cachedStatus_;
    std::string keychainTokenSerivce_;
    std::string consumerKey_;
    std::string consumerSecret_;
    std::int64_t partnersId_ = 0;
    FilterIds filters_;
    std::shared_ptr<ApiUrl> apiUrl_;
    std::string uuid_;
    std::shared_ptr<ApiCommunicateable> api_;
    std::optional<CachedUser> cachedUser_;
    ApiVersion version_ = ApiVersion::v2;
};

}  // namespace hv::api
