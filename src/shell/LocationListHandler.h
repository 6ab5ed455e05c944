#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/core/ApiError.h"
#include "api/model/calls/LocationCalls.h"
#include "foundation/LocationProtocol.h"
#include "shell/AppPorts.h"

namespace hv::app {

// What the location lists ask of the application: their rows from the API, and a connect to a row.
class LocationListHandler {
  public:
    using CitiesCompletion = std::function<void(api::Result<api::CityList>)>;
    using CountriesCompletion = std::function<void(api::Result<api::CountryList>)>;

    virtual ~LocationListHandler() = default;
    virtual bool checkLoginData() = 0;
    virtual void performConnect(std::shared_ptr<LocationProtocol> location,
                                ConnectionInitiator initiator) = 0;
    virtual void getCities(const std::string& countryCode, CitiesCompletion completion) = 0;
    virtual void getCountries(CountriesCompletion completion) = 0;
    virtual void getStreamingLocations(CountriesCompletion completion) = 0;
    virtual void getDownloadingLocations(CountriesCompletion completion) = 0;
};

}  // namespace hv::app
