#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTest>

#include "analytics/EventChannel.h"
#include "analytics/TrackingEvent.h"
#include "shell/LocationListHandler.h"
#include "ui/locations/LocationListViewController.h"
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

// Where tracking events go in a test: their class names, in order.
class RecordingChannel : public analytics::EventChannel {
  public:
    void submit(analytics::BaseClientEvent& event, Callback) override {
        const auto* tracked = dynamic_cast<const analytics::TrackingEvent*>(&event);
        names.push_back(tracked ? tracked->className() : event.event);
    }
    std::size_t count(const std::string& name) const {
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }
    std::vector<std::string> names;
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

// A click where a person would click: the middle of the row's cell in that column (the table scrolled to it).
inline void clickCell(ui::LocationListViewController& list, int row, int column) {
    QCoreApplication::processEvents();
    const QModelIndex index = list.model()->index(row, column);
    list.tableView()->scrollTo(index);
    QTest::mouseClick(list.tableView()->viewport(), Qt::LeftButton, {},
                      list.tableView()->visualRect(index).center());
}

}  // namespace hv::test
