/*
 * Declares the calls a backend must answer so that the facade can work with any API version
 * through one shared pointer. The facade picks the filter ids, keeps the cached user and status,
 * and passes the rest on; tokens and rate limits are reached through the backend. A pointer kept
 * from before the facade replaced its backend still refers to the old one.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/core/APIProtocol.h"
#include "api/core/ApiError.h"
#include "api/core/Date.h"
#include "api/core/Endpoint.h"
#include "api/model/Device.h"
#include "api/model/Status.h"
#include "api/model/TokenRecord.h"
#include "api/model/User.h"
#include "api/model/calls/AccountCalls.h"
#include "api/model/calls/LocationCalls.h"

namespace hv {
// A declaration is enough, because only a shared_ptr to the session passes through here.
class HttpSession;
}

namespace hv::api {

// What the API facade asks of a backend (one per API version). Completions of answered requests run on the
// main queue; failures found before sending complete at once on the caller's thread. Every completion runs
// exactly once.
class ApiCommunicateable {
  public:
    // Lets a backend be destroyed through a pointer to this interface.
    virtual ~ApiCommunicateable() = default;

    // The signed-in user's OAuth token.
    virtual std::optional<std::string> token() const = 0;
    // The host requests go to: the meta proxy in use, else the API host.
    virtual std::string apiHost() const = 0;
    virtual std::string baseUrl() const = 0;
    virtual std::shared_ptr<HttpSession> sessionManager() const = 0;
    virtual bool isUsingMetaProxy() const = 0;
    virtual void recreateSession() = 0;
    // Takes no force flag: whether a cached user is recent enough is settled in the facade.
    virtual void getUser(CallCompletion<User> completion) = 0;
    // The bool tells this overload from the token one below. It completes without a user, so a
    // caller that needs the User has to fetch it separately.
    virtual void login(const std::string& username, const std::string& password, bool resetDevices,
                       std::function<void(VoidResult)> completion) = 0;
    // The outcome only informs the caller; the facade counts the user as signed out even when this
    // fails.
    virtual void logout(std::function<void(VoidResult)> completion) = 0;
    // Set as a duration in seconds but read back as a Date, which the facade also offers as
    // rateLimitedUntil.
    virtual std::optional<Date> rateLimit(Endpoint endpoint) = 0;
    virtual void setRateLimit(Endpoint endpoint, std::uint64_t seconds) = 0;
    virtual void login(const std::string& token, const std::string& secret,
                       CallCompletion<User> completion) = 0;
    // The facade's callers pass a server profile instead; the filter id is chosen before the call
    // gets here.
    virtual void getCountries(std::int64_t filterId, APIProtocol type, std::optional<double> latitude,
                              std::optional<double> longitude, CallCompletion<CountryList> completion) = 0;
    // The country code is required here, while getLocationServers and getCities accept none. The
    // protocol comes before it, the reverse of the facade's order.
    virtual void getGeneralServers(std::int64_t filterId, APIProtocol type, const std::string& countryCode,
                                   std::optional<double> latitude, std::optional<double> longitude,
                                   CallCompletion<ServerList> completion) = 0;
    virtual void getAllCityServers(std::int64_t filterId, APIProtocol type, const City& city,
                                   std::optional<double> latitude, std::optional<double> longitude,
                                   CallCompletion<ServerList> completion) = 0;
    // Takes no filter id, since the server is already named by its own id.
    virtual void getServer(std::int64_t serverId, APIProtocol type,
                           CallCompletion<std::shared_ptr<Server>> completion) = 0;
    virtual void getLocationServers(std::int64_t filterId, APIProtocol type,
                                    const std::optional<std::string>& countryCode,
                                    std::optional<std::int64_t> serviceId,
                                    CallCompletion<ServerList> completion) = 0;
    // Despite the name, the servers are selected by city; the facade's getCityServers ends up in
    // this call too.
    virtual void getCountryServers(std::int64_t filterId, APIProtocol type, const std::string& cityName,
                                   CallCompletion<ServerList> completion) = 0;
    // Shared and const: a backend can keep the object alive until the answer arrives but cannot
    // change it through this pointer.
    virtual void getDedicatedIPCandidate(std::shared_ptr<const DedicatedIP> dedicatedIP, APIProtocol type,
                                         CallCompletion<ServerList> completion) = 0;
    // `oldValue` is sent as "old_password" for a password change when given.
    virtual void updateUser(UserField field, const std::string& newValue,
                            const std::optional<std::string>& oldValue,
                            std::function<void(VoidResult)> completion) = 0;
    virtual void createUser(const std::string& email, const std::string& password,
                            std::function<void(VoidResult)> completion) = 0;
    // The facade stores a successful status before it runs its caller's completion, so that
    // completion already sees the new cachedStatus.
    virtual void getStatus(CallCompletion<Status> completion) = 0;
    virtual void getAuthToken(CallCompletion<std::string> completion) = 0;
    // Stays empty when there is no token, whereas the facade's token() turns a missing token into
    // an empty string.
    virtual std::optional<OAuthToken> oauthToken() const = 0;
    virtual std::string authorizationHeader(bool withoutToken) const = 0;
    // Here the country code precedes the protocol, unlike in getGeneralServers and
    // getLocationServers.
    virtual void getCities(std::int64_t filterId, const std::optional<std::string>& countryCode,
                           APIProtocol type, std::optional<double> latitude, std::optional<double> longitude,
                           CallCompletion<CityList> completion) = 0;
    virtual void getDevices(CallCompletion<std::vector<Device>> completion) = 0;
    // The facade fills in the filter id from its defaultFavorites filter.
    virtual void getDefaultFavorites(std::int64_t filterId, CallCompletion<FavoriteList> completion) = 0;
};

}  // namespace hv::api
