/*
 * Keeps a combo box in step with the location menu and reports the user's choice through
 * locationChosen. refreshLocationMenu rebuilds menu_ and the rows together, so a row number is
 * also an index into menu_.entries.
 */
#include "ui/locations/LocationSelectionPopupButton.h"

#include "analytics/InteractionEvents.h"
#include "log/Log.h"
#include "shell/AppDelegate.h"
#include "ui/locations/LocationMenuView.h"

namespace hv::ui {
LocationSelectionPopupButton::LocationSelectionPopupButton(QWidget* parent) : HV8PopUpButton(parent) {
    setIconSize(QSize(20, 20));
    // activated is emitted for a user's choice only, so the setCurrentIndex calls in this class do
    // not lead back into entryActivated.
    connect(this, qOverload<int>(&QComboBox::activated), this, &LocationSelectionPopupButton::entryActivated);
}

void LocationSelectionPopupButton::refreshLocationMenu() {
    HV_LOG_VERBOSE("refreshLocationMenu()");
    menu_ = LocationMenu::build(selectedLocation, favoriteLocations, popupThemeUsage);
    // The menu may settle on another location than the one passed in, so its answer is taken over.
    selectedLocation = menu_.selectedLocation;
    fillLocationMenu(*this, menu_);
    lastLocationRow_ = menu_.selectedIndex ? static_cast<int>(*menu_.selectedIndex) : -1;
}

const LocationMenuEntry* LocationSelectionPopupButton::entryAt(int index) const {
    // Covers the -1 of a box with no current row.
    if (index < 0 || index >= static_cast<int>(menu_.entries.size())) return nullptr;
    return &menu_.entries[static_cast<std::size_t>(index)];
}

std::shared_ptr<LocationProtocol> LocationSelectionPopupButton::locationAt(int index) const {
    const auto* entry = entryAt(index);
    return entry ? entry->location : nullptr;
}

void LocationSelectionPopupButton::entryActivated(int index) {
    const auto* entry = entryAt(index);
    if (!entry) return;
    if (entry->kind == LocationMenuEntry::Kind::addFavorite) {
        // The entry leads elsewhere; the pop-up keeps showing the chosen location.
        setCurrentIndex(lastLocationRow_);
        addFavoriteAction();
        return;
    }
    // An entry without a location changes nothing, and lastLocationRow_ keeps the row to return
    // to.
    if (!entry->location) return;
    lastLocationRow_ = index;
    emit locationChosen(entry->location);
}

void LocationSelectionPopupButton::addFavoriteAction() {
    HV_LOG_VERBOSE("addFavoriteAction(_:)");
    analytics::ObjectClickedEvent(analytics::ObjectClickedSource::setFavoriteButton).track();
    // Without a delegate or status bar the click is tracked but opens nothing.
    if (delegate_ && delegate_->appStatusbar())
        delegate_->appStatusbar()->showInDetachedWindow("countryList");
}

}  // namespace hv::ui
