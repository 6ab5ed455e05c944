/*
 * Builds the display text of a location and hands screens the services they work with. Each
 * service comes from the ScreenContext when it carries one and otherwise from a process-wide
 * instance, so a caller gets a reference either way.
 */
#include "ui/main/MainLocations.h"

#include "api/model/Caches.h"
#include "foundation/CacheLocationResolver.h"
#include "foundation/Locations.h"
#include "foundation/RegionNames.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"

namespace hv::ui {
namespace MainLocation {

QString countryName(const LocationProtocol& location) {
    const auto code = location.countryCode();
    const auto name = RegionNames::name(code);
    return QString::fromStdString(name.empty() ? code : name);
}

std::optional<std::string> city(const LocationProtocol& location) {
    // A city location has its name in its title; the other kinds report it through city(), where a
    // missing value becomes empty and so ends as nullopt too.
    auto name =
        location.kind() == LocationProtocol::Kind::city ? location.title() : location.city().value_or("");
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace MainLocation

LocationResolver& locationResolver(const ScreenContext& context) {
    if (context.locations) return *context.locations;
    // Built once, on the first call whose context has no resolver, and shared by all later ones.
    static CacheLocationResolver shared(api::Caches::shared(), []() -> const DedicatedIPList& {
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

}  // namespace hv::ui
