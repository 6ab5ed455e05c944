#pragma once

#include <QIcon>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "foundation/LocationProtocol.h"
#include "ui/locations/LocationImages.h"
#include "ui/main/ScreenFactory.h"

namespace hv::ui {

// What the connected-location panel reads of a location beyond its own members.
namespace MainLocation {

// The country's name in the user's language, or the code when it names no country.
QString countryName(const LocationProtocol& location);
// A city's own name, or the city of a server or dedicated IP; none when empty.
std::optional<std::string> city(const LocationProtocol& location);

}  // namespace MainLocation

// What a screen reaches through its context, with the process-wide instances where the context has none.
LocationResolver& locationResolver(const ScreenContext& context);
NotificationCenter& notificationCenter(const ScreenContext& context);
Settings& screenSettings(const ScreenContext& context);

}  // namespace hv::ui
