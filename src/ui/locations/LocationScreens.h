#pragma once

#include <QWidget>

#include "ui/locations/LocationScreenContext.h"
#include "ui/statusbar/ContextItemIdentifier.h"

namespace hv::ui {

// The detached window's screen of a location item (favourites, countries, cities, downloading, streaming);
// null for any other item. The screen shows the city and country lists through `parent` when it is the
// window's right side and the context names no container.
QWidget* makeLocationScreen(ContextItemIdentifier item, LocationScreenContext context, QWidget* parent);

}  // namespace hv::ui
