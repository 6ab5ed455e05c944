// The location lists' data: cities, countries, streaming and downloading countries, for the selected protocol
// and the user's coordinates, with the same answers to API errors as connect requests.
#include <map>

#include "api/model/Caches.h"
#include "shell/AppDelegate.h"
#include "foundation/AppNotificationName.h"

namespace hv::app {

// A missing user counts as blocked too, so the lists ask the API for nothing before sign-in.
bool AppDelegate::listsBlocked() const {
    const auto user = api_->user();
    return !user || user->subscription.hasFeature(api::FeatureId::lockClient);
}

// Each handler tests for its own error kind, so one error sets off at most one of them. Errors
// that did not come from the service do nothing here; the callers still pass them to their
// completion.
void AppDelegate::handleListError(const api::ApiError& error) {
    if (!std::holds_alternative<api::ResponseError>(error)) return;
    handleNotReachable(error);
    handleDeviceRemoved(error);
    if (api::isResponseError(error, api::ResponseError::Kind::notFound))
        updateUser([this](const api::Result<api::User>& user) { notFoundRefresh(user); });
}

// A blocked client gets an empty list as a success, at once and without a request, so the caller
// shows no error. Otherwise the completion runs later, and not at all if this object is gone by
// then.
void AppDelegate::getCities(const std::string& countryCode, CitiesCompletion completion) {
    if (listsBlocked()) return completion(api::CityList{});
    const auto location = settings_->userLocation();
    std::weak_ptr<bool> alive = alive_;
    api_->getCities(selectedProtocol(), countryCode, location.latitude, location.longitude,
                    [this, alive, completion](api::Result<api::CityList> result) {
                        if (!alive.lock()) return;
                        if (!result.ok()) {
                            handleListError(result.error());
                            // The error handler runs first, so a sign-out it starts is under way
                            // before the caller hears of the error.
                            return completion(std::move(result));
                        }
                        // Cached before the completion runs, so the caller can already look these
                        // cities up by id.
                        api::Caches::shared().cities().add(result.value());
                        completion(std::move(result));
                    });
}

// Builds the country list from cities: one request without a country code brings the cities of all
// countries, which are then grouped. That fills both the city and the country cache.
void AppDelegate::getCountries(CountriesCompletion completion) {
    if (listsBlocked()) return completion(api::CountryList{});
    const auto location = settings_->userLocation();
    std::weak_ptr<bool> alive = alive_;
    api_->getCities(selectedProtocol(), std::nullopt, location.latitude, location.longitude,
                    [this, alive, completion](api::Result<api::CityList> result) {
                        if (!alive.lock()) return;
                        if (!result.ok()) {
                            handleListError(result.error());
                            // The error is wrapped anew because the request yields cities and the
                            // completion expects countries.
                            return completion(result.error());
                        }
                        api::Caches::shared().cities().add(result.value());
                        // The map sorts by country code, which gives the list a fixed order
                        // whatever the order of the answer. Cities with the codes US, DE, US
                        // become DE with one city, then US with two.
                        std::map<std::string, api::CityList> byCountry;
                        for (const auto& city : result.value()) byCountry[city->countryCode].push_back(city);
                        api::CountryList countries;
                        for (const auto& [code, cities] : byCountry) {
                            // fromCities may give no country for a group; that group is left out,
                            // while its cities stay in the cache.
                            if (auto country = api::Country::fromCities(cities)) countries.push_back(country);
                        }
                        api::Caches::shared().countries().add(countries);
                        completion(std::move(countries));
                    });
}

void AppDelegate::getStreamingLocations(CountriesCompletion completion) {
    countriesOfKind(api::ServerProfile::streaming, std::move(completion));
}

void AppDelegate::getDownloadingLocations(CountriesCompletion completion) {
    countriesOfKind(api::ServerProfile::downloading, std::move(completion));
}

// Both kinds complete with every error, also one that is not a request error (an answer that does not
// decode), so a list never waits for ever.
void AppDelegate::countriesOfKind(api::ServerProfile kind, CountriesCompletion completion) {
    // The same rule as for the other lists: blocked means an empty success without a request.
    if (listsBlocked()) return completion(api::CountryList{});
    const auto location = settings_->userLocation();
    std::weak_ptr<bool> alive = alive_;
    api_->getCountries(kind, selectedProtocol(), location.latitude, location.longitude,
                       [this, alive, kind, completion](api::Result<api::CountryList> result) {
                           if (!alive.lock()) return;
                           if (!result.ok()) {
                               // Account and reachability handling comes first; the completion
                               // then gets the unchanged error.
                               handleListError(result.error());
                               return completion(std::move(result));
                           }
                           // A kind other than streaming is filed under downloading. The two
                           // callers above pass just these two kinds, so a third one would need
                           // its own case here.
                           const auto section = kind == api::ServerProfile::streaming
                                                    ? api::LocationGroup::streaming
                                                    : api::LocationGroup::downloading;
                           // The section is set before caching and before the completion, so both
                           // the cache and the caller get countries that carry their group.
                           for (auto& country : result.value()) country->section = section;
                           api::Caches::shared().countries().add(result.value());
                           completion(std::move(result));
                       });
}

}  // namespace hv::app
