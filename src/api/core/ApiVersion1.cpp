/*
 * Implements the version-1 backend by turning each facade method into a call object and handing it
 * to one request pipeline, which holds the consumer credentials, the token pair and the session.
 * The descriptors are shared with the pipeline and the meta-proxy controller, so a change of host
 * or meta proxy reaches all of them. A session must be set up before requests are sent, which
 * create() takes care of. The meta-proxy list and the dedicated-IP requests bypass the pipeline's
 * calls but use its session and rate limits.
 */
#include "api/core/ApiVersion1.h"

#include "api/core/ApiCallUrl.h"
#include "api/core/ApiDeployment.h"
#include "api/core/ApiLog.h"
#include "api/core/HVServerTrustManager.h"
#include "api/core/Ipv4Literal.h"
#include "api/core/MachineModel.h"
#include "api/core/RateLimitedNotification.h"
#include "api/core/RetryAfter.h"
#include "api/model/DedicatedIPRequests.h"
#include "log/LogScrubber.h"
#include "platform/Locale.h"
#include "platform/http/CurlCommand.h"
#include "platform/http/HttpSession.h"

namespace hv::api {
namespace {

// The default argument is evaluated at the call site, so the log line names the calling function
// instead of this helper.
void logDebug(const std::string& text, std::source_location where = std::source_location::current()) {
    logAt(log::LogLevel::debug, text, where);
}

}  // namespace

// The pipeline is built from the member apiUrl_, so that member has to be declared before
// pipeline_ in the class. A missing consumer key or secret becomes an empty string.
ApiVersion1::ApiVersion1(std::optional<std::string> consumerKey, std::optional<std::string> consumerSecret,
                         std::int64_t partnersId, std::string uuid, std::string keychainTokenService,
                         std::shared_ptr<ApiUrl> apiUrl, std::shared_ptr<const Reachability> reachability)
    : uuid_(std::move(uuid)),
      partnersId_(partnersId),
      keychainTokenService_(std::move(keychainTokenService)),
      apiUrl_(std::move(apiUrl)),
      pipeline_(std::make_unique<RequestPipeline>(
          OAuthConsumer{consumerKey.value_or(""), consumerSecret.value_or("")}, apiUrl_, nullptr,
          std::move(reachability))) {}

std::shared_ptr<ApiVersion1> ApiVersion1::create(std::optional<std::string> consumerKey,
                                                 std::optional<std::string> consumerSecret,
                                                 std::int64_t partnersId, std::string uuid,
                                                 std::string keychainTokenService,
                                                 std::shared_ptr<ApiUrl> apiUrl,
                                                 std::shared_ptr<const Reachability> reachability) {
    // Construction takes two steps because setupSession() calls weak_from_this(), which yields an
    // empty pointer until a shared_ptr owns the object. apiUrl is copied here since the next step
    // needs it again.
    std::shared_ptr<ApiVersion1> backend(
        new ApiVersion1(std::move(consumerKey), std::move(consumerSecret), partnersId, std::move(uuid),
                        std::move(keychainTokenService), apiUrl, std::move(reachability)));
    // Without a region in the system locale the country code is "de".
    backend->setupSession(apiUrl, LocaleInfo::current().regionCode.value_or("de"));
    return backend;
}

// Can be called again for another country: it replaces the controller and the session, while the
// pipeline object with its token pair stays.
void ApiVersion1::setupSession(std::shared_ptr<ApiUrl> apiUrl, std::string countryCode) {
    countryCode_ = std::move(countryCode);
    // The backend owns the controller, so the controller gets a weak pointer back; a shared one
    // would form a cycle and neither would be freed.
    metaProxiesController_ = std::make_shared<MetaProxiesController>(
        apiUrl, countryCode_, std::weak_ptr<ApiVersion1>(weak_from_this()));
    std::vector<std::string> hosts = metaProxiesController_->trustedHosts();
    // Requests keep going to the meta proxy the descriptors name until something else is chosen, so it stays
    // trusted even when the new selection no longer holds it.
    for (const auto& info : {std::static_pointer_cast<ApiInfo>(apiUrl->api()),
                             std::static_pointer_cast<ApiInfo>(apiUrl->dipApi())}) {
        // Meta proxies given as a name are not added. An address the controller already listed is
        // simply added a second time.
        if (info && info->metaproxy() && isIPv4Literal(*info->metaproxy()))
            hosts.push_back(*info->metaproxy());
    }
    HttpSessionConfiguration configuration;
    configuration.caBundlePath = ApiDeployment::caBundlePath();
    // The host list must be complete by now, because the trust policy of the new session is built
    // from it here.
    configuration.serverTrust =
        HVServerTrustManager::policy(std::make_shared<const HVServerTrustManager>(hosts));
    pipeline_->setSession(std::make_shared<HttpSession>(std::move(configuration)));
}

// Empty when the pipeline holds no token pair.
std::optional<std::string> ApiVersion1::token() const {
    const auto& pair = pipeline_->oauthToken();
    if (!pair) return std::nullopt;
    return pair->token;
}

std::string ApiVersion1::apiHost() const {
    const std::string host = apiUrl_->api()->currentHost();
    logDebug(host);
    return host;
}

std::string ApiVersion1::baseUrl() const {
    const std::string url = apiUrl_->api()->baseUrl();
    logDebug(url);
    return url;
}

// Tolerates a missing REST descriptor, unlike apiHost() and baseUrl(), which use it unchecked.
bool ApiVersion1::isUsingMetaProxy() const {
    return apiUrl_->api() && apiUrl_->api()->metaproxy().has_value();
}

// A header the pipeline cannot build comes back as an empty string. Code that must tell this case
// apart asks the pipeline itself, as renew() does.
std::string ApiVersion1::authorizationHeader(bool withoutToken) const {
    return pipeline_->authorizationHeader(withoutToken).value_or("");
}

void ApiVersion1::getCountries(std::int64_t filterId, APIProtocol type, std::optional<double> latitude,
                               std::optional<double> longitude, CallCompletion<CountryList> completion) {
    // baseUrl() is evaluated while the call is being built, so the address passed in reflects the
    // meta proxy in use at this moment. The other calls below do the same.
    pipeline_->send(std::make_shared<CountryCallV1>(filterId, type, latitude, longitude, partnersId_,
                                                    baseUrl(), std::move(completion)));
}

void ApiVersion1::getGeneralServers(std::int64_t filterId, APIProtocol type, const std::string& countryCode,
                                    std::optional<double> latitude, std::optional<double> longitude,
                                    CallCompletion<ServerList> completion) {
    pipeline_->send(ServersCallV1::byCountry(filterId, type, countryCode, latitude, longitude,
                                             ServerJsonKind::short_, partnersId_, baseUrl(),
                                             std::move(completion)));
}

void ApiVersion1::getAllCityServers(std::int64_t filterId, APIProtocol type, const City& city,
                                    std::optional<double> latitude, std::optional<double> longitude,
                                    CallCompletion<ServerList> completion) {
    // The search goes by the city's name; no other field of the city is passed on.
    pipeline_->send(ServersCallV1::byCity(filterId, type, city.name, latitude, longitude,
                                          ServerJsonKind::short_, partnersId_, baseUrl(),
                                          std::move(completion)));
}

void ApiVersion1::getServer(std::int64_t serverId, APIProtocol type,
                            CallCompletion<std::shared_ptr<Server>> completion) {
    pipeline_->send(
        std::make_shared<ServerCallV1>(serverId, type, partnersId_, baseUrl(), std::move(completion)));
}

void ApiVersion1::getLocationServers(std::int64_t filterId, APIProtocol type,
                                     const std::optional<std::string>& countryCode,
                                     std::optional<std::int64_t> serviceId,
                                     CallCompletion<ServerList> completion) {
    // The service filter needs both values. With service 5 but no country, the code falls through
    // to the country search below, with no country set and the service ignored.
    if (countryCode && serviceId) {
        pipeline_->send(ServersCallV1::byService(filterId, type, countryCode, *serviceId, partnersId_,
                                                 baseUrl(), std::move(completion)));
        return;
    }
    pipeline_->send(ServersCallV1::byCountry(filterId, type, countryCode, std::nullopt, std::nullopt,
                                             ServerJsonKind::short_, partnersId_, baseUrl(),
                                             std::move(completion)));
}

void ApiVersion1::getCountryServers(std::int64_t filterId, APIProtocol type, const std::string& cityName,
                                    CallCompletion<ServerList> completion) {
    pipeline_->send(ServersCallV1::byCity(filterId, type, cityName, std::nullopt, std::nullopt,
                                          ServerJsonKind::short_, partnersId_, baseUrl(),
                                          std::move(completion)));
}

void ApiVersion1::getDedicatedIPCandidate(std::shared_ptr<const DedicatedIP> dedicatedIP, APIProtocol type,
                                          CallCompletion<ServerList> completion) {
    pipeline_->send(std::make_shared<DedicatedIPCandidateCall>(std::move(dedicatedIP), type, baseUrl(),
                                                               std::move(completion)));
}

void ApiVersion1::createUser(const std::string& email, const std::string& password,
                             std::function<void(VoidResult)> completion) {
    // Where no machine model is available, the UUID takes its place and is then passed twice.
    pipeline_->send(std::make_shared<NewUserCallV1>(partnersId_, email, password,
                                                    machineModel().value_or(uuid_), uuid_, baseUrl(),
                                                    std::move(completion)));
}

void ApiVersion1::getCities(std::int64_t filterId, const std::optional<std::string>& countryCode,
                            APIProtocol type, std::optional<double> latitude, std::optional<double> longitude,
                            CallCompletion<CityList> completion) {
    pipeline_->send(std::make_shared<CitysCallV1>(filterId, countryCode, type, latitude, longitude,
                                                  partnersId_, baseUrl(), std::move(completion)));
}

void ApiVersion1::getDevices(CallCompletion<std::vector<Device>> completion) {
    pipeline_->send(std::make_shared<DevicesCallV1>(partnersId_, baseUrl(), std::move(completion)));
}

void ApiVersion1::getDefaultFavorites(std::int64_t filterId, CallCompletion<FavoriteList> completion) {
    pipeline_->send(
        std::make_shared<DefaultFavoritesCallV1>(filterId, partnersId_, baseUrl(), std::move(completion)));
}

// Builds and sends its request directly instead of through a call object, so the URL check, the
// rate limit and the 429 handling are done here. The completion runs before this method returns
// when the URL is bad or the limit still holds, and otherwise once the response arrives.
void ApiVersion1::getProxies(std::function<void(std::optional<std::string>)> completion) {
    const std::string base = apiUrl_->api()->baseUrl();
    const auto url = apiCallUrl(base, std::string(rawValue(Endpoint::serversMeta)));
    if (!url) {
        logDebug("Bad URL Semantic: " + base + "/" + std::string(rawValue(Endpoint::serversMeta)));
        completion(std::nullopt);
        return;
    }
    OrderedJson body;
    body["key"] = ApiDeployment::metaProxiesAccessKey();
    // A time stored by an earlier 429 answer ends the call here, before anything is sent.
    if (auto until = rateLimits().get(Endpoint::serversMeta)) {
        logDebug("Rate Limited until " + formatUtc(*until));
        completion(std::nullopt);
        return;
    }
    HttpRequest request{HttpMethod::post,
                        *url,
                        {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                        body.dump()};
    logDebug(curlCommandLine(request));
    auto session = sessionManager();
    // The captured shared pointer keeps the backend alive until the response is handled, since the
    // handler writes to its rate limits.
    session->send(std::move(request), [self = shared_from_this(), completion](HttpResponse response) {
        // A transport error is logged and its status is not looked at. Statuses other than 429 get
        // no special treatment.
        if (response.error) {
            logDebug("API request failed: " + response.error->message);
        } else if (response.status == 429) {
            // The limit is stored before the notification goes out, so an observer that asks for
            // the list again already meets it.
            self->rateLimits().set(Endpoint::serversMeta, retryAfterSeconds(response.header("Retry-After")));
            postRateLimited(Endpoint::serversMeta);
        }
        // The result depends on the body alone: a 500 or 429 answer with text still hands that
        // text on, and an empty 200 answer gives nullopt. The caller has to judge the content.
        completion(response.body.empty() ? std::nullopt
                                         : std::optional<std::string>(std::move(response.body)));
    });
}

void ApiVersion1::update(const DipTokenList& tokenList, std::function<void(DipUpdateResult)> completion) {
    auto self = shared_from_this();
    // This shared_ptr points at the rate limits but shares ownership of the whole backend. Whoever
    // holds it keeps the backend, and with it the pipeline's limits, alive, and both sides work on
    // the same limits.
    DedicatedIPRequests(sessionManager(), std::shared_ptr<RateLimits>(self, &rateLimits()), apiUrl_)
        .update(tokenList, std::move(completion));
}

void ApiVersion1::renew(const std::string& token, std::function<void(DipRenewResult)> completion) {
    // A token pair that cannot stand in a header stops the renewal here, as it stops every other request:
    // an empty "Authorization" would only be refused by the service.
    const auto authorization = pipeline_->authorizationHeader(false);
    if (!authorization) {
        // The failure is reported before renew() returns, and a missing completion is accepted on
        // this path.
        if (completion) completion(DipError::updateCallFailed);
        return;
    }
    auto self = shared_from_this();
    // The header value is fixed at this point; a token pair stored later does not change this
    // renewal.
    DedicatedIPRequests(sessionManager(), std::shared_ptr<RateLimits>(self, &rateLimits()), apiUrl_)
        .renew(token, *authorization, std::move(completion));
}

}  // namespace hv::api
