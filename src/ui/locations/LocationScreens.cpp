/*
 * Creates the list screen that belongs to a context item. Countries, downloading and streaming
 * share one class and differ in its Kind. The parent owns the new screen; with a null parent the
 * caller does.
 */
#include "ui/locations/LocationScreens.h"

#include "ui/locations/CitySelectionViewController.h"
#include "ui/locations/CountrySelectionViewController.h"
#include "ui/locations/FavoritesSelectionViewController.h"

namespace hv::ui {

QWidget* makeLocationScreen(ContextItemIdentifier item, LocationScreenContext context, QWidget* parent) {
    // The context is a copy, so the caller's stays unchanged. The cast gives null for a null
    // parent or one that is no container, and the screen then starts without one.
    if (!context.container) context.container = dynamic_cast<AdvancedRightContainerHandler*>(parent);
    using Kind = CountrySelectionViewController::Kind;
    switch (item) {
        case ContextItemIdentifier::favorites:
            return new FavoritesSelectionViewController(context, parent);
        case ContextItemIdentifier::countryList:
            return new CountrySelectionViewController(Kind::countries, context, parent);
        case ContextItemIdentifier::cityList:
            return new CitySelectionViewController(context, parent);
        case ContextItemIdentifier::downloading:
            return new CountrySelectionViewController(Kind::downloading, context, parent);
        case ContextItemIdentifier::streaming:
            return new CountrySelectionViewController(Kind::streaming, context, parent);
        default:
            return nullptr;
    }
}

}  // namespace hv::ui
