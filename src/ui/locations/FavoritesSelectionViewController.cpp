/*
 * Lists the stored favourites and lets a click on a star remove one. refreshItems copies each
 * category, already sorted, from the settings into sections_, and updateTable builds the rows from
 * that copy and the search text, so filtering does not read the settings again. A removal changes
 * the settings first and then takes the same refresh path.
 */
#include "ui/locations/FavoritesSelectionViewController.h"

#include "analytics/InteractionEvents.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

FavoritesSelectionViewController::FavoritesSelectionViewController(const LocationScreenContext& context,
                                                                   QWidget* parent)
    : LocationListViewController(context, LocationCategory::general, parent) {
    navigatioBar()->titleLabel()->setText(
        L(QStringLiteral("AdvancedLeftViewControllerServerFavourites"), QStringLiteral("Favorites")));
}

void FavoritesSelectionViewController::refreshItems() {
    auto& favorites = settings().favorites();
    sections_.dedictatedIP = favorites.sortedLocations(LocationCategory::dedictatedIP);
    sections_.general = favorites.sortedLocations(LocationCategory::general);
    sections_.downloading = favorites.sortedLocations(LocationCategory::downloading);
    sections_.streaming = favorites.sortedLocations(LocationCategory::streaming);
    updateTable(searchText());
}

void FavoritesSelectionViewController::updateTable(const std::optional<std::string>& filter) {
    // While the window is being moved the table keeps its old rows; sections_ may already be
    // newer, and windowDidMove calls back here to show it.
    if (deferUpdate_) return;
    setTableItems(
        LocationRows::favoriteRows(sections_, LocationFilter(filter, LocationFilter::Variant::favorites)));
}

void FavoritesSelectionViewController::toggleFavorite(int row) {
    HV_LOG_VERBOSE("removeTableRow(_:)");
    analytics::ObjectClickedEvent(analytics::ObjectClickedSource::removeFavoriteButton).track();
    if (row < 0 || row >= static_cast<int>(tableItems().size())) return;
    const auto& item = tableItems()[static_cast<std::size_t>(row)];
    if (item.isHeader()) return;
    settings().favorites().remove(item.location->cacheId());
    // item refers into the model's rows, which this call replaces, so it must not be used
    // afterwards.
    refreshItems();
}

}  // namespace hv::ui
