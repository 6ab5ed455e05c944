/*
 * Puts one facade in front of two interchangeable backends: it builds the backend from the stored
 * credentials and URLs and forwards requests to it with the matching filter. Status and user
 * answers pass through here on their way back, so the latest ones can be cached and user changes
 * announced by notifications. Those callbacks hold a plain pointer to the facade, so it must
 * outlive the requests under way. Changing the version or the URLs replaces the backend but leaves
 * the cache alone.
 */
#include "api/core/API.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "api/core/ApiDeployment.h"
#include "api/core/ApiLog.h"
#include "api/core/ApiNotification.h"
#include "api/core/ApiVersion1.h"
#include "api/core/ApiVersion2.h"
#include "platform/NotificationCenter.h"

namespace hv::api {
namespace {

// A version-4 UUID in its canonical upper-case text form.
std::string randomUuid() {
    unsigned char b[16];
    RAND_bytes(b, sizeof b);
    // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become binary
    // 10, the variant: 0xAB in byte 6 turns into 0x4B, and 0xFF in byte 8 into 0xBF.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

}  // namespace

// api_ is built from the other members, and members are initialised in the order they are
// declared, not listed, so the keys, uuid_ and apiUrl_ must be declared before it.
API::API(const Clock& clock, std::shared_ptr<const Reachability> reachability)
    : clock_(clock),
      reachability_(std::move(reachability)),
      apiUrl_(std::make_shared<ApiUrl>()),
      uuid_(randomUuid()),
      api_(std::make_shared<ApiVersion2>(consumerKey_, consumerSecret_, uuid_, apiUrl_)) {}

API& API::shared() {
    static API instance;
    return instance;
}

void API::configure(ApiVersion version, std::string consumerKey, std::string consumerSecret,
                    std::int64_t partnersId, std::string uuid, std::string keychainTokenService,
                    FilterIds filters, ApiUrl apiUrl) {
    // The keys and ids go in first because setVersion() below builds the backend from them.
    // filters_ may come last, as it is read at each request and isn't handed over when the backend
    // is built.
    consumerKey_ = std::move(consumerKey);
    consumerSecret_ = std::move(consumerSecret);
    partnersId_ = partnersId;
    uuid_ = std::move(uuid);
    keychainTokenSerivce_ = std::move(keychainTokenService);
    ApiDeployment::logPlaceholders();
    setApiUrl(std::move(apiUrl));
    setVersion(version);
    filters_ = filters;
}

void API::setVersion(ApiVersion version) {
    version_ = version;
    rebuildBackend();
}

void API::setApiUrl(std::shared_ptr<ApiUrl> apiUrl) {
    apiUrl_ = std::move(apiUrl);
    rebuildBackend();
}

void API::modifyApiUrl(const std::function<void(ApiUrl&)>& change) {
    change(*apiUrl_);
    rebuildBackend();
}

void API::rebuildBackend() {
    if (version_ == ApiVersion::v2) {
        api_ = std::make_shared<ApiVersion2>(consumerKey_, consumerSecret_, uuid_, apiUrl_);
    } else {
        api_ = ApiVersion1::create(consumerKey_, consumerSecret_, partnersId_, uuid_, keychainTokenSerivce_,
                                   apiUrl_, reachability_);
    }
}

std::optional<User> API::user() const {
    if (!cachedUser_) return std::nullopt;
    return cachedUser_->user;
}

void API::post(const char* notificationName) {
    NotificationCenter::defaultCenter().post(notificationName, this);
}

void API::userFetched(User user) {
    // Cached before the notification goes out, so a listener that calls user() gets the new user.
    cachedUser_ = CachedUser{std::move(user), clock_.now()};
    post("UserChanged");
}

void API::getStatus(CallCompletion<Status> completion) {
    api_->getStatus([this, completion](Result<Status> result) {
        if (result) cachedStatus_ = result.value();
        completion(std::move(result));
    });
}

double API::statusRefreshInterval(const Status& status) {
    const double interval = status.statusUpdateInterval;
    // clamp() would hand a NaN straight through, so non-finite values are replaced first.
    // Otherwise 30 becomes 60, 600 stays 600 and larger values stop at the longest interval.
    if (!std::isfinite(interval)) return 1200;
    return std::clamp(interval, 60.0, longestStatusRefreshInterval);
}

void API::getCurrentUser(bool force, CallCompletion<User> completion) {
    HV_API_LOG_TRACE(log::LogLevel::verbose);
    // The cached user counts only with a status to give its lifetime. With an interval of 600 s, a
    // user fetched 599 s ago is answered at once, before this method returns; at exactly 600 s a
    // new one is fetched. A failed fetch leaves the cached one in place.
    if (!force && cachedStatus_ && cachedUser_) {
        const auto lifetime = std::chrono::duration<double>(statusRefreshInterval(*cachedStatus_));
        if (cachedUser_->fetchTime + std::chrono::duration_cast<WallTime::duration>(lifetime) >
            clock_.now()) {
            HV_API_LOG_VERBOSE("User is still valid.");
            completion(cachedUser_->user);
            return;
        }
    }
    HV_API_LOG_VERBOSE("User is invalid. Fetching new");
    api_->getUser([this, completion](Result<User> result) {
        if (result) {
            HV_API_LOG_VERBOSE("User updated.");
            userFetched(result.value());
        }
        completion(std::move(result));
    });
}

void API::login(const std::string& username, const std::string& password, bool resetDevices,
                CallCompletion<User> completion) {
    // Holding the backend in the callback keeps it alive and makes both steps use the same one,
    // even if a rebuild replaces api_ between signing in and fetching the user.
    auto backend = api_;
    backend->login(username, password, resetDevices, [this, backend, completion](VoidResult signedIn) {
        if (!signedIn) {
            completion(signedIn.error());
            return;
        }
        backend->getUser([this, completion](Result<User> result) {
            if (result) userFetched(result.value());
            completion(std::move(result));
        });
    });
}

void API::login(const std::string& token, const std::string& secret, CallCompletion<User> completion) {
    api_->login(token, secret, [this, completion](Result<User> result) {
        if (result) {
            userFetched(result.value());
        } else {
            // Posted while the old user is still cached, so a listener run during the post can
            // read it through user(); UserChanged follows once it is gone. The password login, by
            // contrast, keeps the cached user on failure.
            post("UserDidLogout");
            cachedUser_.reset();
            post("UserChanged");
        }
        completion(std::move(result));
    });
}

void API::logout(std::function<void(VoidResult)> completion) {
    api_->logout([this, completion](VoidResult result) {
        // Runs whether or not the backend call succeeded, so the facade forgets the user in both
        // cases and the completion still learns of a failure. Here the cache is empty before
        // either notification.
        cachedUser_.reset();
        post("UserChanged");
        post("UserDidLogout");
        completion(std::move(result));
    });
}

void API::createUser(const std::string& email, const std::string& password,
                     std::function<void(VoidResult)> completion) {
    api_->createUser(email, password, std::move(completion));
}

void API::updateUser(UserField field, const std::string& newValue, const std::optional<std::string>& oldValue,
                     std::function<void(VoidResult)> completion) {
    api_->updateUser(field, newValue, oldValue, std::move(completion));
}

void API::getCountries(ServerProfile profile, APIProtocol type, std::optional<double> latitude,
                       std::optional<double> longitude, CallCompletion<CountryList> completion) {
    const int filter = profile == ServerProfile::downloading ? filters_.downloading.all
                       : profile == ServerProfile::streaming ? filters_.streaming.all
                                                             : filters_.countries.all;
    api_->getCountries(filter, type, latitude, longitude, std::move(completion));
}

void API::getCities(APIProtocol type, const std::optional<std::string>& countryCode,
                    std::optional<double> latitude, std::optional<double> longitude,
                    CallCompletion<CityList> completion) {
    // The presence of a code decides, so even an empty one picks the single-country filter,
    // whereas getLocationServers() needs a non-empty code for its country filter.
    const int filter = countryCode ? filters_.cities.allCitiesForACountry : filters_.cities.all;
    api_->getCities(filter, countryCode, type, latitude, longitude, std::move(completion));
}

void API::getGeneralServers(const std::string& countryCode, APIProtocol type, std::optional<double> latitude,
                            std::optional<double> longitude, CallCompletion<ServerList> completion) {
    api_->getGeneralServers(filters_.countries.generalServers, type, countryCode, latitude, longitude,
                            std::move(completion));
}

void API::getAllCityServers(APIProtocol type, const City& city, std::optional<double> latitude,
                            std::optional<double> longitude, CallCompletion<ServerList> completion) {
    api_->getAllCityServers(filters_.cities.allCityServers, type, city, latitude, longitude,
                            std::move(completion));
}

void API::getLocationServers(const std::optional<std::string>& countryCode, APIProtocol type,
                             ServerProfile profile, std::optional<std::int64_t> serviceId,
                             CallCompletion<ServerList> completion) {
    // The profile outranks the country: downloading with country "DE" uses the downloading filter,
    // and the country filter applies only to other profiles with a non-empty code. The code itself
    // is passed on in each case.
    int filter = filters_.servers.smartCandidates;
    if (profile == ServerProfile::downloading) {
        filter = filters_.downloading.serversCandidates;
    } else if (profile == ServerProfile::streaming) {
        filter = filters_.streaming.serversCandidates;
    } else if (countryCode && !countryCode->empty()) {
        filter = filters_.countries.serversCandidates;
    }
    api_->getLocationServers(filter, type, countryCode, serviceId, std::move(completion));
}

void API::getCountryServers(const std::string& cityName, APIProtocol type,
                            CallCompletion<ServerList> completion) {
    api_->getCountryServers(filters_.cities.serversCandidates, type, cityName, std::move(completion));
}

}  // namespace hv::api
