#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/LocationListHandler.h"
#include "ui/statusbar/DetachedWindow.h"

namespace hv::test {

// The application as the location lists see it: every fetch waits until the test answers it; connect
// requests are recorded.
class ScriptedLocationListHandler : public app::LocationListHandler {
  public:
    bool checkLoginData() override { return true; }
    void performConnect(std::shared_ptr<LocationProtocol> location,
                        app::ConnectionInitiator initiator) override {
        connects.push_back(location);
        initiators.push_back(initiator);
    }
    void getCities(const std::string& countryCode, CitiesCompletion completion) override {
        cityRequests.push_back(countryCode);
        cities.push_back(std::move(completion));
    }
    void getCountries(CountriesCompletion completion) override { countries.push_back(std::move(completion)); }
    void getStreamingLocations(CountriesCompletion completion) override {
        streaming.push_back(std::move(completion));
    }
    void getDownloadingLocations(CountriesCompletion completion) override {
        downloading.push_back(std::move(completion));
    }

    std::vector<std::shared_ptr<LocationProtocol>> connects;
    std::vector<app::ConnectionInitiator> initiators;
    std::vector<std::string> cityRequests;
    std::vector<CitiesCompletion> cities;
    std::vector<CountriesCompletion> countries, streaming, downloading;
};

// The detached window's right side as the lists ask it.
class RecordingContainer : public ui::AdvancedRightContainerHandler {
  public:
    void showCitySelection(std::shared_ptr<LocationCountry> country) override {
        shownCountries.push_back(std::move(country));
    }
    void showCountrySelection() override { ++countryListShown; }

    std::vector<std::shared_ptr<LocationCountry>> shownCountries;
    int countryListShown = 0;
};

}  // namespace hv::test
