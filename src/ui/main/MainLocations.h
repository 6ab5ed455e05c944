#pragma once

#include <QIcon>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "analytics/TrackingPayload.h"
#include "foundation/LocationProtocol.h"
#include "ui/main/ScreenFactory.h"

namespace hv {
class FavoritesHandler;
}

namespace hv::ui {

// What the main screen and the connected-location panel read of a location, over the shell's location kinds
// (best location, country, city, server, dedicated IP).
namespace MainLocation {

std::string menuTitle(const LocationProtocol& location);
// "ic_smartlocation" for the best location, else the lower-case country code (the flag's name).
QString iconName(const LocationProtocol& location);
// Empty for the best location.
std::string countryCode(const LocationProtocol& location);
// The country's name in English, or the code when it names no country.
QString countryName(const LocationProtocol& location);
std::optional<std::string> city(const LocationProtocol& location);
// The server's or dedicated IP's address.
std::optional<std::string> ip(const LocationProtocol& location);
bool isFavorite(const LocationProtocol& location, const FavoritesHandler& favorites);

analytics::ConnectionType connectionType(const LocationProtocol& location);
// The service and country of a streaming or download location.
std::optional<analytics::StreamingPortalData> trackingInfo(const LocationProtocol& location);

// Same stored id; false against none.
bool isSameLocation(const std::shared_ptr<LocationProtocol>& location,
                    const std::shared_ptr<LocationProtocol>& other);
// None, or another stored id.
bool isDifferentLocation(const std::shared_ptr<LocationProtocol>& location,
                         const std::shared_ptr<LocationProtocol>& other);

}  // namespace MainLocation

// What a screen reaches through its context, with the process-wide instances where the context has none.
LocationResolver& locationResolver(const ScreenContext& context);
NotificationCenter& notificationCenter(const ScreenContext& context);
Settings& screenSettings(const ScreenContext& context);

// The image of that name; "<name>_menu" falls back to "<name>" (flags have no menu variant of their own).
QIcon locationImage(const QString& name);

}  // namespace hv::ui
