#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "foundation/LocationMenu.h"
#include "foundation/LocationProtocol.h"
#include "ui/controls/HV8PopUpButton.h"

namespace hv::app {
class AppDelegate;
}

namespace hv::ui {

// A pop-up of the locations a user typically picks: the best location, the chosen location when it is not a
// favourite, the favourites by category, and "Add new favorite", which opens the country list of the
// detached window.
//
// The owner sets `favoriteLocations` and `selectedLocation`, calls refreshLocationMenu(), and handles the
// user's choice through locationChosen(); storing the choice is the owner's.
class LocationSelectionPopupButton : public HV8PopUpButton {
    Q_OBJECT
  public:
    explicit LocationSelectionPopupButton(QWidget* parent = nullptr);

    std::shared_ptr<LocationProtocol> selectedLocation;
    // In the order they are to appear within their categories.
    LocationList favoriteLocations;
    LocationPopupThemeUsage popupThemeUsage = LocationPopupThemeUsage::dark;

    // The application whose status bar opens the country list; without one "Add new favorite" only records
    // the click.
    void setDelegate(app::AppDelegate* delegate) { delegate_ = delegate; }

    // Rebuilds the menu from nothing and selects the chosen location's entry. With no chosen location, or the
    // best location, `selectedLocation` becomes the menu's new best location.
    void refreshLocationMenu();

    // The location an entry stands for; none for headers, separators and "Add new favorite".
    std::shared_ptr<LocationProtocol> locationAt(int index) const;
    std::shared_ptr<LocationProtocol> currentLocation() const { return locationAt(currentIndex()); }
    // The menu as last built.
    const LocationMenu& menu() const { return menu_; }

  signals:
    // The user picked a location entry.
    void locationChosen(std::shared_ptr<hv::LocationProtocol> location);

  private:
    void entryActivated(int index);
    void addFavoriteAction();
    const LocationMenuEntry* entryAt(int index) const;

    app::AppDelegate* delegate_ = nullptr;
    // One combo box row per entry, separators included.
    LocationMenu menu_;
    int lastLocationRow_ = -1;
};

}  // namespace hv::ui

Q_DECLARE_METATYPE(std::shared_ptr<hv::LocationProtocol>)
