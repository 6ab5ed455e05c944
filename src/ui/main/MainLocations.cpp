#include "ui/main/MainLocations.h"

#include <QLocale>

#include "api/model/Caches.h"
#include "shell/CacheLocationResolver.h"
#include "shell/Locations.h"
#include "foundation/Favorites.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "ui/controls/Images.h"

namespace hv::ui {
namespace MainLocation {

using Kind = LocationProtocol::Kind;

std::string menuTitle(const LocationProtocol& location) {
    // A whole country goes by its name; a service of a country by the service's name.
    if (const auto* country = dynamic_cast<const app::LocationCountry*>(&location)) {
        if (!country->country->serviceName) return countryName(location).toStdString();
    }
    return location.title();
}

QString iconName(const LocationProtocol& location) {
    if (location.kind() == Kind::smart) return QStringLiteral("ic_smartlocation");
    return QString::fromStdString(countryCode(location)).toLower();
}

std::string countryCode(const LocationProtocol& location) {
    if (const auto* app = dynamic_cast<const app::AppLocation*>(&location)) return app->countryCode();
    return {};
}

QString countryName(const LocationProtocol& location) {
    const auto code = QString::fromStdString(countryCode(location));
    const auto territory = QLocale::codeToTerritory(code);
    if (code.isEmpty() || territory == QLocale::AnyTerritory)
        return QString::fromStdString(location.countryName());
    return QLocale::territoryToString(territory);
}

std::optional<std::string> city(const LocationProtocol& location) {
    if (const auto* city = dynamic_cast<const app::LocationCity*>(&location)) return city->city->name;
    if (const auto* server = dynamic_cast<const app::LocationServer*>(&location)) {
        if (server->server->location && !server->server->location->city.empty())
            return server->server->location->city;
        return std::nullopt;
    }
    if (const auto* dip = dynamic_cast<const app::LocationDedicatedIP*>(&location)) {
        if (!dip->dedicatedIP->city.empty()) return dip->dedicatedIP->city;
    }
    return std::nullopt;
}

std::optional<std::string> ip(const LocationProtocol& location) {
    if (const auto* server = dynamic_cast<const app::LocationServer*>(&location)) return server->server->ip;
    if (const auto* dip = dynamic_cast<const app::LocationDedicatedIP*>(&location))
        return dip->dedicatedIP->ip;
    return std::nullopt;
}

bool isFavorite(const LocationProtocol& location, const FavoritesHandler& favorites) {
    return favorites.contains(location.cacheId());
}

analytics::ConnectionType connectionType(const LocationProtocol& location) {
    using analytics::ConnectionType;
    switch (location.kind()) {
        case Kind::smart:
            return ConnectionType::automatic;
        case Kind::country:
            return location.cacheId().group == api::LocationGroup::general ? ConnectionType::specificCountry
                                                                           : ConnectionType::specificService;
        case Kind::city:
            return ConnectionType::specificCity;
        case Kind::server:
            return ConnectionType::specificServer;
        case Kind::dedicatedIP:
            return ConnectionType::dedicatedIP;
    }
    return ConnectionType::automatic;
}

std::optional<analytics::StreamingPortalData> trackingInfo(const LocationProtocol& location) {
    const auto* country = dynamic_cast<const app::LocationCountry*>(&location);
    if (!country || !country->country->serviceName) return std::nullopt;
    return analytics::StreamingPortalData{*country->country->serviceName, country->country->countryCode};
}

bool isSameLocation(const std::shared_ptr<LocationProtocol>& location,
                    const std::shared_ptr<LocationProtocol>& other) {
    return location && other && location->cacheId() == other->cacheId();
}

bool isDifferentLocation(const std::shared_ptr<LocationProtocol>& location,
                         const std::shared_ptr<LocationProtocol>& other) {
    return !other || !location || location->cacheId() != other->cacheId();
}

}  // namespace MainLocation

LocationResolver& locationResolver(const ScreenContext& context) {
    if (context.locations) return *context.locations;
    static app::CacheLocationResolver shared(api::Caches::shared(), []() -> const DedicatedIPList& {
        return Settings::shared().dedicatedIPs().dedicatedIPs();
    });
    return shared;
}

NotificationCenter& notificationCenter(const ScreenContext& context) {
    return context.center ? *context.center : NotificationCenter::defaultCenter();
}

Settings& screenSettings(const ScreenContext& context) {
    return context.settings ? *context.settings : Settings::shared();
}

QIcon locationImage(const QString& name) {
    auto image = Images::named(name);
    if (image.isNull() && name.endsWith(QStringLiteral("_menu"))) image = Images::named(name.chopped(5));
    return image;
}

}  // namespace hv::ui
