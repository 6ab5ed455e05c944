/*
 * Lists the cities of one country, which setData() has to supply before a refresh can fetch
 * anything. The answer is kept whole in allCities_, and updateTable() filters and sorts from
 * there, so a new filter needs no new request. Each answer is checked against the screen's
 * lifetime, the fetch counter and the country on view before it may change the list.
 */
#include "ui/locations/CitySelectionViewController.h"

#include "foundation/LocationRows.h"
#include "foundation/RegionNames.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "shell/LocationListHandler.h"
#include "ui/locations/RateLimitedlView.h"

namespace hv::ui {

CitySelectionViewController::CitySelectionViewController(const LocationScreenContext& context,
                                                         QWidget* parent)
    : LocationListViewController(context, LocationCategory::general, parent) {
    navigatioBar()->setHasBackButton(true);
    connect(navigatioBar()->backButton(), &QPushButton::clicked, this, [this] { backAction(); });
}

void CitySelectionViewController::setData(const std::any& object) {
    HV_LOG_VERBOSE("setData(object:)");
    // any_cast matches the exact stored type, so the object must hold a shared_ptr to one of the
    // two classes. A null pointer or another type leaves the screen as it was.
    if (const auto* country = std::any_cast<std::shared_ptr<LocationCountry>>(&object); country && *country) {
        country_ = *country;
        updateTitle();
        country_->isPinned = true;
        refreshItems();
    } else if (const auto* city = std::any_cast<std::shared_ptr<LocationCity>>(&object); city && *city) {
        // The country is derived from a list of just this city; if none results, the former
        // country and title stay.
        if (auto record = api::Country::fromCities({(*city)->cityRecord})) {
            country_ = std::make_shared<LocationCountry>(record);
            updateTitle();
        }
    }
}

void CitySelectionViewController::updateTitle() {
    const auto name = country_ ? RegionNames::name(country_->countryCode()) : std::string();
    navigatioBar()->titleLabel()->setText(QString::fromStdString(name));
}

void CitySelectionViewController::refreshItems() {
    HV_LOG_VERBOSE("refreshItems()");
    if (!context_.handler || !country_) return;
    std::weak_ptr<bool> alive = alive_;
    // Two quick refreshes get 1 and 2; if answer 1 arrives last, it finds fetches_ at 2 and is
    // dropped.
    const std::uint64_t fetch = ++fetches_;
    std::string code = country_->countryCode();
    context_.handler->getCities(code, [this, alive, fetch, code](api::Result<api::CityList> result) {
        const auto live = alive.lock();
        if (!live || !*live) return;
        // Only the answer to the last fetch for the country on view is shown: an earlier one may come last
        // (or be for the country the list showed before), and would put stale or foreign cities on view.
        if (fetch != fetches_ || !country_ || country_->countryCode() != code) {
            HV_LOG_VERBOSE("dropped the cities of " + code + ": not the last fetch for the country on view");
            return;
        }
        // Comes before the result is looked at, so a failed fetch starts the countdown too, while
        // a dropped answer does not.
        rateLimitedlView()->startCountdown(api::Endpoint::servers);
        allCities_.clear();
        if (result.ok()) {
            for (const auto& city : result.value())
                allCities_.push_back(std::make_shared<LocationCity>(city));
        } else {
            // A failed fetch shows no cities rather than those of an earlier answer.
            HV_LOG_ERROR(obfuscateSensitiveData(api::describe(result.error())));
            HV_LOG_ERROR("error fetching server list for country " + RegionNames::name(code));
        }
        updateTable(searchText());
    });
}

void CitySelectionViewController::updateTable(const std::optional<std::string>& filter) {
    HV_LOG_VERBOSE("updateTable(filter:)");
    // While updates are deferred the table keeps its rows, and the new cities wait in allCities_
    // for a later call.
    if (deferUpdate_) return;
    setTableItems(
        LocationRows::countryRows(allCities_, LocationFilter(filter, LocationFilter::Variant::title)));
    sortTable();
}

void CitySelectionViewController::backAction() {
    HV_LOG_VERBOSE("backAction(_:)");
    if (context_.container) context_.container->showCountrySelection();
}

}  // namespace hv::ui
