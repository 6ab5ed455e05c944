#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/core/ApiCommunicateable.h"
#include "api/core/ApiUrl.h"
#include "api/core/MetaProxiesController.h"
#include "api/core/RequestPipeline.h"
#include "api/model/DipToken.h"
#include "platform/http/Reachability.h"

namespace hv::api {

// The working backend: the REST client of version 1 of the service's API. It keeps the HTTP session (whose
// server trust follows the meta-proxy controller's trusted hosts), the token pair of the signed-in user, the
// rate limits and the response cache, and falls over to meta proxies when the status call fails.
//
// No lock: used from the main thread; answers arrive on the main queue.
class ApiVersion1 final : public ApiCommunicateable,
                          public MetaProxiesUpdater,
                          public DedicatedIPsUpdater,
                          public std::enable_shared_from_this<ApiVersion1> {
  public:
    // Builds the backend and its first session for the locale's country ("de" without one).
    static std::shared_ptr<ApiVersion1> create(
        std::optional<std::string> consumerKey, std::optional<std::string> consumerSecret,
        std::int64_t partnersId, std::string uuid, std::string keychainTokenService,
        std::shared_ptr<ApiUrl> apiUrl,
        std::shared_ptr<const Reachability> reachability = Reachability::system());

    // Replaces the meta-proxy controller (and with it the rotation) and the HTTP session, whose trust manager
    // trusts the controller's hosts and the meta proxy the descriptors point at.
    void setupSession(std::shared_ptr<ApiUrl> apiUrl, std::string countryCode);

    std::optional<std::string> token() const override;
    std::string apiHost() const override;
    std::string baseUrl() const override;
    std::shared_ptr<HttpSession> sessionManager() const override { return pipeline_->session(); }
    bool isUsingMetaProxy() const override;
    void recreateSession() override { setupSession(apiUrl_, countryCode_); }
    void getUser(CallCompletion<User> completion) override;
    void login(const std::string& username, const std::string& password, bool resetDevices,
               std::function<void(VoidResult)> completion) override;
    void logout(std::function<void(VoidResult)> completion) override;
    std::optional<Date> rateLimit(Endpoint endpoint) override {
        return pipeline_->rateLimits().get(endpoint);
    }
    void setRateLimit(Endpoint endpoint, std::uint64_t seconds) override {
        pipeline_->rateLimits().set(endpoint, seconds);
    }
    void login(const std::string& token, const std::string& secret, CallCompletion<User> completion) override;
    void getCountries(std::int64_t filterId, APIProtocol type, std::optional<double> latitude,
                      std::optional<double> longitude, CallCompletion<CountryList> completion) override;
    void getGeneralServers(std::int64_t filterId, APIProtocol type, const std::string& countryCode,
                           std::optional<double> latitude, std::optional<double> longitude,
                           CallCompletion<ServerList> completion) override;
    void getAllCityServers(std::int64_t filterId, APIProtocol type, const City& city,
                           std::optional<double> latitude, std::optional<double> longitude,
                           CallCompletion<ServerList> completion) override;
    void getServer(std::int64_t serverId, APIProtocol type,
                   CallCompletion<std::shared_ptr<Server>> completion) override;
    void getLocationServers(std::int64_t filterId, APIProtocol type,
                            const std::optional<std::string>& countryCode,
                            std::optional<std::int64_t> serviceId,
                            CallCompletion<ServerList> completion) override;
    void getCountryServers(std::int64_t filterId, APIProtocol type, const std::string& cityName,
                           CallCompletion<ServerList> completion) override;
    void getDedicatedIPCandidate(std::shared_ptr<const DedicatedIP> dedicatedIP, APIProtocol type,
                                 CallCompletion<ServerList> completion) override;
    void updateUser(UserField field, const std::string& newValue, const std::optional<std::string>& oldValue,
                    std::function<void(VoidResult)> completion) override;
    void createUser(const std::string& email, const std::string& password,
                    std::function<void(VoidResult)> completion) override;
    void getStatus(CallCompletion<Status> completion) override;
    void getAuthToken(CallCompletion<std::string> completion) override;
    std::optional<OAuthToken> oauthToken() const override { return pipeline_->oauthToken(); }
    std::string authorizationHeader(bool withoutToken) const override;
    void getCities(std::int64_t filterId, const std::optional<std::string>& countryCode, APIProtocol type,
                   std::optional<double> latitude, std::optional<double> longitude,
                   CallCompletion<CityList> completion) override;
    void getDevices(CallCompletion<std::vector<Device>> completion) override;
    void getDefaultFavorites(std::int64_t filterId, CallCompletion<FavoriteList> completion) override;

    // The meta-proxy list request: POST "servers/meta" with the access key, no authorisation.
    void getProxies(std::function<void(std::optional<std::string>)> completion) override;

    void update(const DipTokenList& tokenList, std::function<void(DipUpdateResult)> completion) override;
    void renew(const std::string& token, std::function<void(DipRenewResult)> completion) override;

    bool statusCallRunning() const { return statusCallRunning_; }
    const std::shared_ptr<MetaProxiesController>& metaProxiesController() const {
        return metaProxiesController_;
    }
    const std::string& countryCode() const { return countryCode_; }
    const std::shared_ptr<ApiUrl>& apiUrl() const { return apiUrl_; }
    const std::string& keychainTokenService() const { return keychainTokenService_; }
    std::int64_t partnersId() const { return partnersId_; }
    RateLimits& rateLimits() { return pipeline_->rateLimits(); }
    APICache& cache() { return pipeline_->cache(); }

  private:
    ApiVersion1(std::optional<std::string> consumerKey, std::optional<std::string> consumerSecret,
                std::int64_t partnersId, std::string uuid, std::string keychainTokenService,
                std::shared_ptr<ApiUrl> apiUrl, std::shared_ptr<const Reachability> reachability);

    // One status call of the caller; `geolocationRetried` allows one session rebuild for another country.
    void getStatus(CallCompletion<Status> completion, bool geolocationRetried);
    // `sent`: the request went out (a failure then moves on to the next meta proxy).
    void handleStatus(std::optional<Status> status, const ApiResult& result,
                      CallCompletion<Status> completion, bool geolocationRetried, bool sent);
    // Stores the account token pair as the item of the token service.
    void writeTokenItem(const std::string& account, const std::string& password) const;

    std::string uuid_;
    std::int64_t partnersId_;
    std::string keychainTokenService_;
    std::shared_ptr<ApiUrl> apiUrl_;
    std::unique_ptr<RequestPipeline> pipeline_;
    bool statusCallRunning_ = false;
    std::shared_ptr<MetaProxiesController> metaProxiesController_;
    std::string countryCode_ = "us";
};

}  // namespace hv::api
