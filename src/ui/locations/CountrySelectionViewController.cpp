/*
 * Serves as one list screen in three kinds: all servers, streaming and downloading. The kind is
 * fixed at construction and decides the category, the title, the request sent to the handler and
 * how rows are filtered and sorted. A usable answer replaces allCountries_, from which
 * updateTable() builds the rows, so a new filter needs no fetch. From the list of all servers, a
 * country with several cities leads on to the city screen.
 */
#include "ui/locations/CountrySelectionViewController.h"

#include "analytics/InteractionEvents.h"
#include "foundation/LocationRows.h"
#include "foundation/Locations.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "shell/LocationListHandler.h"
#include "ui/controls/LocalizedText.h"
#include "ui/locations/RateLimitedlView.h"

namespace hv::ui {
namespace {
// A free function because the base constructor needs the category before kind_ is initialised.
LocationCategory categoryOf(CountrySelectionViewController::Kind kind) {
    switch (kind) {
        case CountrySelectionViewController::Kind::streaming:
            return LocationCategory::streaming;
        case CountrySelectionViewController::Kind::downloading:
            return LocationCategory::downloading;
        case CountrySelectionViewController::Kind::countries:
            break;
    }
    return LocationCategory::general;
}
}  // namespace

CountrySelectionViewController::CountrySelectionViewController(Kind kind,
                                                               const LocationScreenContext& context,
                                                               QWidget* parent)
    : LocationListViewController(context, categoryOf(kind), parent), kind_(kind) {
    switch (kind_) {
        case Kind::countries:
            navigatioBar()->titleLabel()->setText(
                L(QStringLiteral("AdvancedLeftViewControllerServerAll"), QStringLiteral("All servers")));
            // Installed for this kind alone. A row that is not a LocationCountry, or has fewer
            // than two cities, gets no detail, as a single city leaves nothing to choose.
            model()->setShowsDetail([](const LocationTableItem& item) {
                const auto* country = dynamic_cast<const LocationCountry*>(item.location.get());
                return country && country->country->citiesCount >= 2;
            });
            break;
        case Kind::streaming:
            navigatioBar()->titleLabel()->setText(
                L(QStringLiteral("AdvancedLeftViewControllerServerForStreaming"),
                  QStringLiteral("For streaming")));
            break;
        case Kind::downloading:
            navigatioBar()->titleLabel()->setText(
                L(QStringLiteral("AdvancedLeftViewControllerServerForDownload"),
                  QStringLiteral("For downloading")));
            break;
    }
}

ContextItemIdentifier CountrySelectionViewController::contextItemIdentifier() const {
    switch (kind_) {
        case Kind::streaming:
            return ContextItemIdentifier::streaming;
        case Kind::downloading:
            return ContextItemIdentifier::downloading;
        case Kind::countries:
            break;
    }
    return ContextItemIdentifier::countryList;
}

void CountrySelectionViewController::refreshItems() {
    HV_LOG_VERBOSE("refreshItems()");
    if (!context_.handler) return;
    // The list lives as long as the detached window; an answer after that is dropped.
    std::weak_ptr<bool> alive = alive_;
    // Shared by the three requests. It captures this without keeping the screen alive, so the flag
    // is tested before a member is used.
    auto answered = [this, alive](api::Result<api::CountryList> result) {
        if (const auto live = alive.lock(); live && *live) countriesAnswered(result);
    };
    switch (kind_) {
        case Kind::countries:
            return context_.handler->getCountries(answered);
        case Kind::streaming:
            return context_.handler->getStreamingLocations(answered);
        case Kind::downloading:
            return context_.handler->getDownloadingLocations(answered);
    }
}

void CountrySelectionViewController::countriesAnswered(const api::Result<api::CountryList>& result) {
    rateLimitedlView()->startCountdown(api::Endpoint::servers);
    // A failure leaves the former list on view, unlike the city screen, which empties its own.
    if (!result.ok()) {
        HV_LOG_ERROR(obfuscateSensitiveData("API cannot get countries: " + api::describe(result.error())));
        return;
    }
    const auto& countries = result.value();
    // An empty answer is ignored for two of the kinds, which keep their rows; for downloading it
    // is accepted and clears the list.
    if (countries.empty() && kind_ != Kind::downloading) return;
    // Dedicated IPs are passed in for the list of all servers only; the other kinds hand over an
    // empty set.
    if (kind_ == Kind::countries) {
        allCountries_ =
            LocationRows::countryListLocations(settings().dedicatedIPs().dedicatedIPs(), countries);
    } else {
        allCountries_ = LocationRows::countryListLocations({}, countries);
    }
    updateTable(searchText());
}

void CountrySelectionViewController::updateTable(const std::optional<std::string>& filter) {
    HV_LOG_VERBOSE("updateTable(filter:)");
    // allCountries_ has been replaced by now, so a later call still shows the latest answer.
    if (deferUpdate_) return;
    const auto variant =
        kind_ == Kind::streaming ? LocationFilter::Variant::titleAndService : LocationFilter::Variant::title;
    setTableItems(LocationRows::countryRows(allCountries_, LocationFilter(filter, variant)));
    // Streaming rows keep the order in which LocationRows returned them.
    if (kind_ != Kind::streaming) sortTable();
}

void CountrySelectionViewController::showDetailAction(int row) {
    HV_LOG_VERBOSE("showDetailAction(_:)");
    // Tracked ahead of the checks, so a click counts even when it opens nothing.
    analytics::ObjectClickedEvent(analytics::ObjectClickedSource::expandServerList).track();
    // The row indexes the filtered table, not allCountries_: with 3 rows on view, 0 to 2 pass.
    if (row < 0 || row >= static_cast<int>(tableItems().size())) return;
    auto country =
        std::dynamic_pointer_cast<LocationCountry>(tableItems()[static_cast<std::size_t>(row)].location);
    // Repeats the limit of two cities from the detail test, so a call for a row without a detail
    // opens nothing.
    if (!country || !context_.container || country->country->citiesCount < 2) return;
    context_.container->showCitySelection(country);
}

}  // namespace hv::ui
